#pragma once
// Unpacking the embedded package into the current directory (the agent's
// working folder), and the renames of the customer-attended variant.

#include "logging/logger.h"

namespace package {

// Decodes the package resource, verifies it against the embedded digest and
// writes its files into the current directory. The outcome is left in the
// thread's last-error code: 0 after a complete unpacking, otherwise the first
// failure (13, 14, 29 or 82; for a package refused by its digest, before
// anything was written, ERROR_CRC, ERROR_BAD_FORMAT or ERROR_NOT_SUPPORTED as
// PackageStreamStatus tells), or ERROR_RESOURCE_DATA_NOT_FOUND when there is
// no package to unpack. With
// `offline`, the agent's two executables are then renamed to the
// customer-attended names whatever the unpacking gave. Returns true when the
// last-error code is 0.
bool extractPackage(bool offline, common::ILogger* logger);

}  // namespace package
