#pragma once
// Crash reporting for the updater's own process: starts the agent's crash
// handler, "KorvaneCrashHandler.exe", which writes a minidump when this process
// crashes and uploads it, with the log files, to the monitoring service.

#include <boost/filesystem/path.hpp>

#include <map>
#include <string>

#include "crash/crash_client.h"
#include "params/params.h"

// Reads "MonitoringUrl", "MonitoringToken", "SessionId", "DeviceId" and
// "InstallationId" from `params` and starts the handler through `client`.
// Everything comes from the agent folder, never from the current directory or
// from beside the running executable (for the updater that may be a download
// folder): the handler "<agentFolder>\KorvaneCrashHandler.exe", the report
// database "<agentFolder>\appdata\<applicationName>CrashReportDB", and the
// ".log" files of "<agentFolder>\appdata" as attachments, after
// `extraAttachments` (an attachment name to a file path). True only when the
// handler was started. The current directory is never changed. A host name or
// appdata folder that cannot be read is logged as a Warning and gives false
// rather than an exception.
bool SetupCrashHandler(common::IParams& params, const std::string& applicationName,
                       const std::map<std::string, std::string>& extraAttachments,
                       const boost::filesystem::path& agentFolder, crash::ICrashHandlerClient& client);
