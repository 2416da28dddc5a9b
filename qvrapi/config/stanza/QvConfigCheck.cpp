// The configuration check of a master started with -c, and the master's
// stanza count line.
#include <memory>

#include "config/Configuration.h"
#include "config/ConfigurationReader.h"
#include "config/InstallationEnvironment.h"
#include "config/QvConfig.h"
#include "sdo/QvType.h"
#include "util/Dprintf.h"

// Returns the number of non-empty lines of error and warning text, so 0 means nothing was
// reported.
int QvConfig::checkConfig(const char* file) {
    string errors;
    std::unique_ptr<Configuration> read;
    // A null or empty name checks the installation's own configuration instead of a given master
    // file.
    if (file != nullptr && *file) {
        MasterConfigData master;
        if (master.read(file, errors) == 0) read = ConfigurationReader::readFiles(master, errors);
    } else {
        read = ConfigurationReader::readInstallation(InstallationEnvironment(), errors);
    }
    // A failed read leaves no Configuration to ask, so only its error text is counted; warnings
    // count as faults just like errors.
    if (read) errors += read->warnings();
    int faults = 0;
    int start = 0;
    while (start < errors.length()) {
        int end = start;
        while (end < errors.length() && errors[end] != '\n') end++;
        if (end > start) {
            string line = errors.substr(start, end - start);
            dprintfx(D_ALWAYS, "%s\n", line.c_str());
            faults++;
        }
        // For "a\n\nb" the starts are 0, 2, 3 and 5: the empty line at 2 is skipped and the result
        // is 2.
        start = end + 1;
    }
    return faults;
}

void QvConfig::print_MASTER_btree_info() {
    // Leaves early because each count takes a store's read lock.
    if (!dprintf_enabled(D_TREEDUMP)) return;
    dprintfx(D_TREEDUMP, "print_MASTER_btree_info: machines %d, regions %d\n",
             stanza_count(QV_MachineType), stanza_count(QV_RegionType));
}
