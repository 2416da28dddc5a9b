/*
 * Compares counts: a configuration read later makes this one outdated.
 */
#include "config/Configuration.h"

#include "config/ConfigurationReader.h"

bool Configuration::isCurrent() const {
    return config_count == ConfigurationReader::global_config_count();
}
