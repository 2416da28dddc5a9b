// The master configuration file ("/etc/Quivr.cfg" unless the installation
// environment names another): where the configuration comes from, the
// administrator, and the segment key. A plain record, read once by the
// configuration reader and copied by whoever keeps it.
#ifndef QV_CONFIG_MASTER_CONFIG_DATA_H
#define QV_CONFIG_MASTER_CONFIG_DATA_H

#include <vector>

#include "config/ConfigSourceFile.h"
#include "util/String.h"

class MasterConfigData {
public:
    enum Config_flags_t {
        SOURCE_IS_DB = 1,           // QuivrDB names a database (not "none")
        SOURCE_IS_FILES = 2,        // QuivrConfig names a configuration file
        SOURCE_IS_SERVER = 4,       // QuivrConfigHosts names configuration hosts
        SHM_KEY_IS_CONFIGURED = 8,  // a QuivrConfigShmKey line is present
    };

    static const char* defaultPath() { return "/etc/Quivr.cfg"; }

    int _flags = 0;
    string odbc_stanza;                // QuivrDB, when it names a database
    std::vector<string> server_hosts;  // QuivrConfigHosts
    string shmkey_pathname;            // the file the segment key is derived from
    string master_config_file;         // the file read
    int configured_shmkey = 0;         // QuivrConfigShmKey
    string config_file;                // QuivrConfig, relative paths made absolute
    string admin_user;                 // QuivrUserid ("quivr" when absent)
    string admin_group;                // QuivrGroupid (empty: the user's own group)
    string host_name;                  // QuivrHostName: this host's name, for test installations
    string master_program;             // MASTER: the master program Quivr_configurator -u signals
    ConfigSourceFile source;

    // Where the configuration comes from: the first flag set in the order
    // database, files, configuration hosts; 0 when the file names none.
    int sourceFlag() const;

    // Reads the master file at `path` into this record (replacing it). Lines
    // are "Keyword = value" (keywords without regard to case; a later line
    // for the same keyword wins), blank, or comments starting with '#';
    // keywords of no meaning here are left for others. 0, or -1 with each
    // fault appended to `errors` ("<file>, line <n>: <what>\n"); on failure
    // the record is left as it was.
    int read(const char* path, string& errors);
};

#endif
