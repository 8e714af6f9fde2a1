// The configuration step runs with the application's logger.

#include "app/updater_application.h"

#include "package/configuration.h"

bool UpdaterApplication::writeConfigurationDocument() { return package::writeConfigurationDocument(logger.get()); }
