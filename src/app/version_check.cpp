// Whether the agent installed in the working folder is older than the agent
// this updater carries.

#include "app/updater_application.h"

#include "common/product_names.h"

#include <boost/filesystem.hpp>

#include <tuple>

namespace {

auto versionNumbers(const common::platform::FileVersion& version) {
    return std::make_tuple(version.major, version.minor, version.build, version.revision);
}

}  // namespace

bool isVersionNewer(const common::platform::FileVersion& candidate, const common::platform::FileVersion& installed) {
    return versionNumbers(candidate) > versionNumbers(installed);
}

bool UpdaterApplication::isUpdaterNewer() {
    boost::filesystem::path path = boost::filesystem::path(workingFolder) / identity.agentExecutable;
    boost::system::error_code error;
    // An agent installed in the unattended layout is measured by its
    // unattended executable; an existence test that fails counts as missing.
    if (identity.offline && !boost::filesystem::exists(path, error)) {
        path = boost::filesystem::path(workingFolder) / common::product::kUnattendedAgent;
    }

    const common::platform::FileVersion installed = common::platform::readFileVersion(path);
    switch (installed.status) {
    case common::platform::FileVersionStatus::Read:
        break;
    case common::platform::FileVersionStatus::NoVersionResource:
        common::logError(logger.get(), "Cannot get file version size");
        break;
    case common::platform::FileVersionStatus::InfoUnreadable:
        common::logError(logger.get(), "Cannot get file version info");
        break;
    case common::platform::FileVersionStatus::RootBlockMissing:
        common::logError(logger.get(), "Cannot get version query value");
        break;
    }
    common::logInfo(logger.get(), "Currently installed version: %s", common::platform::toString(installed).c_str());
    common::logInfo(logger.get(), "Updater version: %s", common::platform::toString(kUpdaterVersion).c_str());
    return isVersionNewer(kUpdaterVersion, installed);
}
