// The package and configuration steps run with the application's logger and
// variant.

#include "app/updater_application.h"

#include "package/configuration.h"
#include "package/extract.h"

void UpdaterApplication::extractPackage() { package::extractPackage(offline, logger.get()); }

bool UpdaterApplication::writeConfigurationDocument() { return package::writeConfigurationDocument(logger.get()); }
