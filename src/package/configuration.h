#pragma once
// The embedded configuration document (RT_RCDATA 10000): one JSON object on
// one line that binds the agent to one company. It is written out byte for
// byte as the agent's "unattended.json".

#include <windows.h>

#include "logging/logger.h"

namespace package {

constexpr WORD kConfigurationResourceId = 10000;

// Writes the document as "unattended.json" in the current directory, so that
// the file holds exactly the document afterwards. True when every byte was
// written. A file another process holds open for writing (or without letting
// others write) is left alone; so is a file that is a junction, link or hard
// link (platform/safe_files.h), with an Error that says so. After a failed
// write the file is deleted; if that fails too, the
// boost::filesystem::filesystem_error reaches the caller.
bool writeConfigurationDocument(common::ILogger* logger);

}  // namespace package
