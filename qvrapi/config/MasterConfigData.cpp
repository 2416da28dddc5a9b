/*
 * Reads the master file, which says where the configuration comes from: a database, files or
 * configuration hosts. The lines are parsed into a local record, the source flags are derived from
 * its final values, and the record replaces the object only when no fault was found. Callers then
 * ask sourceFlag() which source is in force.
 */
#include "config/MasterConfigData.h"

#include <vector>

#include "config/ConfigFileParser.h"
#include "config/SettingsTable.h"
#include "fwork/HostMap.h"
#include "util/TextFunctions.h"

// Several source bits can be set at once; the order of the tests makes a database win over files,
// and files over hosts.
int MasterConfigData::sourceFlag() const {
    if (_flags & SOURCE_IS_DB) return SOURCE_IS_DB;
    if (_flags & SOURCE_IS_FILES) return SOURCE_IS_FILES;
    if (_flags & SOURCE_IS_SERVER) return SOURCE_IS_SERVER;
    return 0;
}

int MasterConfigData::read(const char* path, string& errors) {
    string text;
    ConfigSourceFile file;
    if (ConfigSourceFile::read(path, text, file, errors) != 0) return -1;
    std::vector<KeywordLine> lines;
    int rc = ConfigFileParser::parseKeywordFile(text.c_str(), path, lines, errors);

    // Filled even when parsing has already failed, so that one call reports the faults in the
    // values too. The object itself stays unchanged on every -1.
    MasterConfigData data;
    data.master_config_file = path;
    data.shmkey_pathname = path;
    data.source = file;
    data.admin_user = "quivr";
    // A keyword written twice takes its last value, because each line overwrites the field.
    for (const KeywordLine& line : lines) {
        const char* key = line.keyword.c_str();
        const string& value = line.raw;
        if (strcmpx(key, "QUIVRCONFIG") == 0) {
            data.config_file = ConfigSourceFile::besideFile(data.master_config_file, value);
        } else if (strcmpx(key, "QUIVRDB") == 0) {
            data.odbc_stanza = strcasecmpx(value.c_str(), "none") == 0 ? string() : value;
        } else if (strcmpx(key, "QUIVRCONFIGHOSTS") == 0) {
            data.server_hosts = SettingsTable::splitList(value.c_str());
        } else if (strcmpx(key, "QUIVRUSERID") == 0) {
            data.admin_user = value;
        } else if (strcmpx(key, "QUIVRGROUPID") == 0) {
            data.admin_group = value;
        } else if (strcmpx(key, "MASTER") == 0) {
            data.master_program = ConfigSourceFile::besideFile(data.master_config_file, value);
        } else if (strcmpx(key, "QUIVRHOSTNAME") == 0) {
            if (!value.empty() && !HostMap::validHostName(value.c_str())) {
                string fault;
                fault.sprintf("%s, line %d: QuivrHostName \"%s\" is not a valid host name\n", path,
                              line.line, value.c_str());
                errors += fault;
                rc = -1;
                continue;
            }
            data.host_name = value;
        } else if (strcmpx(key, "QUIVRCONFIGSHMKEY") == 0) {
            int key_value = 0;
            if (atoi32x(value.c_str(), &key_value) != 0) {
                string fault;
                fault.sprintf("%s, line %d: QuivrConfigShmKey \"%s\" is not a whole number\n", path,
                              line.line, value.c_str());
                errors += fault;
                rc = -1;
                continue;
            }
            // The flag tells a configured key of 0 from no key at all.
            data._flags |= SHM_KEY_IS_CONFIGURED;
            data.configured_shmkey = key_value;
        }
    }
    if (rc != 0) return -1;
    // Set after the loop, so a later "QuivrDB = none" also takes back an earlier database name.
    if (!data.odbc_stanza.empty()) data._flags |= SOURCE_IS_DB;
    if (!data.config_file.empty()) data._flags |= SOURCE_IS_FILES;
    if (!data.server_hosts.empty()) data._flags |= SOURCE_IS_SERVER;
    *this = data;
    return 0;
}
