// Where the checkpoint/restart product's helpers live and log: beside the
// configured starter program (STARTER), the log folder LOG_DIRECTORY. Read
// by an order under the configuration lock, for the thread that runs the
// helper without it.
#ifndef QV_MASTER_STSN_HELPER_SETTINGS_H
#define QV_MASTER_STSN_HELPER_SETTINGS_H

#include "util/String.h"

class Master;

struct StsnHelperSettings {
    string starter_program;
    string log_directory;

    static StsnHelperSettings read(Master& master);
    // The folder of `starter` + `name` (which begins with "/") in `path`;
    // false when the folder cannot be determined (no starter configured).
    static bool helperPath(const string& starter, const char* name, string& path);
};

#endif
