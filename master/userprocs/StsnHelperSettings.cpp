/*
 * Reads the two settings and builds a helper's path from the starter's folder:
 * "/opt/bin/Quivr_starter" with "/qv_stsn-migrate" gives "/opt/bin/qv_stsn-migrate".
 */
#include "StsnHelperSettings.h"

#include "Master.h"
#include "util/TextFunctions.h"

StsnHelperSettings StsnHelperSettings::read(Master& master) {
    StsnHelperSettings settings;
    settings.starter_program = master.configuredText("STARTER", "");
    settings.log_directory = master.configuredText("LOG_DIRECTORY", "");
    return settings;
}

bool StsnHelperSettings::helperPath(const string& starter, const char* name, string& path) {
    char folder[10240];
    if (dirname_qv(starter.c_str(), folder, sizeof folder) == nullptr) return false;
    path = string(folder) + name;
    return true;
}
