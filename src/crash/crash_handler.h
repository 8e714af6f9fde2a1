#pragma once
// Crash reporting for the updater's own process: starts the agent's crash
// handler, "KorvaneCrashHandler.exe", which writes a minidump when this process
// crashes and uploads it, with the log files, to the monitoring service.

#include <map>
#include <string>

#include "crash/crash_client.h"
#include "params/params.h"

// Reads "MonitoringUrl", "MonitoringToken", "SessionId", "DeviceId" and
// "InstallationId" from `params`; `applicationName` names the report database
// ("<applicationName>CrashReportDB" in the appdata folder) and decides where
// the handler is looked for: in the current directory for
// "UnattendedUpdater", beside the running executable otherwise.
// `extraAttachments` maps an attachment name to a file path. The handler is
// started through `client`. True only when it was started. The current directory is the same on return as on
// entry. A host name or appdata folder that cannot be read is logged as a
// Warning and gives false rather than an exception.
bool SetupCrashHandler(common::IParams& params, const std::string& applicationName,
                       const std::map<std::string, std::string>& extraAttachments, crash::ICrashHandlerClient& client);
