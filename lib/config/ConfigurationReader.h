// Reads a configuration from its files: the master file, the configuration
// file it names (QuivrConfig), the stanza file that names (ADMIN_FILE) and
// the host map (HOST_MAP_FILE); or from the database the master file names
// (QuivrDB), whose rows hold the keywords and the stanzas as the files do
// and go through the same builder. A read gives a whole, checked configuration
// or none at all, so that nothing of a half-read configuration is ever used.
// Reads may run on any thread; each successful one moves the read count on.
#ifndef QV_CONFIG_CONFIGURATION_READER_H
#define QV_CONFIG_CONFIGURATION_READER_H

#include <functional>
#include <memory>
#include <vector>

#include "config/ConfigFileParser.h"
#include "config/ConfigSourceFile.h"
#include "config/Configuration.h"
#include "config/InstallationEnvironment.h"
#include "config/MasterConfigData.h"
#include "util/String.h"

struct datum;
struct ConfigRow;
struct ConfigChange;
template <class T>
class SimpleVector;

class ConfigurationReader {
public:
    // The files `master` names. The caller owns the result. On failure null,
    // with every fault found appended to `errors` ("<file>, line <n>: <what>\n"
    // or "<file>: <what>\n"), and the read count unchanged.
    static std::unique_ptr<Configuration> readFiles(const MasterConfigData& master, string& errors);
    // The configuration rows of the database `master` names (QuivrDB), as
    // the files would be: the same checks, expansion, defaults and typed
    // settings; ADMIN_FILE is not followed (the stanzas are rows), the host
    // map is read from its file. A fault names the data source, the stanza
    // and the keyword, never the value. The sources are the master file and
    // the database's record (ConfigSourceFile::database).
    static std::unique_ptr<Configuration> readDatabase(const MasterConfigData& master, string& errors);
    // The same on rows at hand (rows about to be stored are checked so),
    // `change` their database's change row.
    static std::unique_ptr<Configuration> fromRows(const MasterConfigData& master, const std::vector<ConfigRow>& rows,
                                                   const ConfigChange& change, string& errors);
    // Several configuration files read as one, in order: the keyword lines
    // of each (a later line wins), then the stanzas of the stanza files they
    // name (each file's own ADMIN_FILE, once each), stanzas of one name
    // merging as in one stanza file. `master` gives the rest.
    static std::unique_ptr<Configuration> readFileList(const MasterConfigData& master,
                                                       const std::vector<string>& files, string& errors);
    // The master file the environment names, then its files.
    static std::unique_ptr<Configuration> readInstallation(const InstallationEnvironment& env,
                                                           string& errors);

    // A configuration read whole elsewhere (a published segment): its master
    // record, its stanzas with defaults resolved (the local cluster's values
    // are the configuration file's keywords) and the files it came from. The
    // host map, which is not published, is read and checked here as
    // readFiles does. Null, with the faults appended, when the local cluster
    // is missing or the host map is faulty; a success moves the count on.
    static std::unique_ptr<Configuration> fromPublished(
        const MasterConfigData& master, const StanzaTree& tree,
        const std::vector<ConfigSourceFile>& sources, uint64_t generation, string& errors);

    // A configuration handed over as the eight raw buffers (a configuration
    // host's answer), decoded in the order clusters, machine groups with
    // their machines, multiclusters, classes, users, groups, then the
    // keywords (buffers 6 and 7), and made as fromPublished makes it, its
    // sources the master file alone. An entry named "default" updates the
    // kind's default. Null, with a "Cannot route ..." line for a broken
    // buffer appended, when a buffer is missing or cannot be read. Defined
    // beside the buffers' coding (config/shm).
    static std::unique_ptr<Configuration> fromRawBuffers(const MasterConfigData& master,
                                                         SimpleVector<datum>& buffers, string& errors);

    // Successful reads so far in this process: 0 before the first. Every
    // configuration and stanza records the count it was read in.
    static int global_config_count();

private:
    // Gives the stanzas once the configuration's keywords are in place (the
    // files read ADMIN_FILE), with the file they are in (empty for rows).
    typedef std::function<void(Configuration&, std::vector<StanzaText>&, string& file, string& faults)>
        StanzaSource;
    // The one builder: keywords, expansion, stanzas, defaults, checks, host
    // map. Faults already found come in `found`; null with them all appended
    // to `errors` when there are any.
    static std::unique_ptr<Configuration> build(const MasterConfigData& master,
                                                const std::vector<ConfigSourceFile>& sources,
                                                const string& configFile, const std::vector<KeywordLine>& lines,
                                                const StanzaSource& stanzas, string& found, string& errors);
    // Reads and checks the file HOST_MAP_FILE names (beside the
    // configuration file); faults go to `found`. The map's file statistics
    // replace any recorded for the same path.
    static void readHostMap(Configuration& config, string& found);
    // Stamps a whole configuration with the next read count.
    static void countRead(Configuration& config);
};

#endif
