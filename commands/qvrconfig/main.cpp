// qvrconfig: administers the configuration database. -i stores
// configuration files in it after pointing the master file at it; -d and -c
// show and change keywords of hosts; -s works on stanzas. The database work
// is the library's qvr_config; the master file is only ever replaced whole,
// and whatever stops the run before the database holds the configuration
// puts its old text back.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ConfigOptions.h"
#include "MasterFileEdit.h"
#include "TopologySplit.h"
#include "api/QvrConfigCall.h"
#include "cmdutil/CmdUtil.h"
#include "config/ConfigSourceFile.h"
#include "config/InstallationEnvironment.h"
#include "config/MasterFileLookup.h"
#include "db/CfglocData.h"
#include "qvrdbapi/DBConnectionPool.h"
#include "qvrdbapi/DBLibrary.h"
#include "qvrdbapi/DBLog.h"
#include "qvrdbapi/DBSelection.h"
#include "qvrdbapi/TQV_Cluster.h"
#include "qvrdbapi/TxObject.h"
#include "util/QvError.h"
#include "util/QvGetOpt.h"
#include "util/TextFunctions.h"
#include "util/UserLookup.h"

#ifndef QV_SAMPLE_CONFIG_FILE
// The build may define another path. fileList takes this file last, when no other source has named
// one, and only if it exists.
#define QV_SAMPLE_CONFIG_FILE "/opt/zephroqv/Quivr/resmgr/full/samples/Quivr_config.l"
#endif

namespace {

const char* const sample_config_file = QV_SAMPLE_CONFIG_FILE;
// An empty string means that there is no temporary file. The names live at file scope because the
// exit handler takes no arguments, and splitTopology relies on the size of 4096 when it fills
// them.
char topology_config[4096];
char topology_admin[4096];
mode_t g_master_mode = 0644;

// Runs once from main after the files have been stored and again at exit. Clearing the first byte
// of each name makes the second run skip the unlink, so a name is never removed twice.
void atexit_cleanup_tmp_config() {
    for (char* path : {topology_config, topology_admin}) {
        if (path[0] != '\0') unlink(path);
        path[0] = '\0';
    }
    masterfile::setTemporaryFiles("", "");
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A missing keyword and an empty value both come back as "", so callers test only for an empty
// text. The value from the library is freed here, after it has been copied.
std::string valueOf(const char* path, const char* keyword) {
    char* value = get_config_value(path, keyword, 0);
    std::string text = value ? value : "";
    free(value);
    return text;
}

bool hasValue(const char* path, const char* keyword) {
    char* value = get_config_value(path, keyword, 0);
    bool has = value != nullptr && *value != '\0';
    free(value);
    return has;
}

// "y" or "n" from standard input; the end of the input answers "n".
bool answerYes() {
    // The answer must be the single letter, in either case; "yes" brings the prompt again. A line
    // longer than the buffer is read in pieces, and each piece is judged as an answer of its own.
    char line[256];
    for (;;) {
        if (fgets(line, sizeof(line), stdin) == nullptr) return false;
        line[strcspn(line, "\r\n")] = '\0';
        if (strcasecmp(line, "y") == 0) return true;
        if (strcasecmp(line, "n") == 0) return false;
        dprintfx(USER_MESSAGE, 62, 9, "Enter y or n: ");
    }
}

// Without a backup only the message is printed. That is the case when the master file needed no
// change, and when this run created it.
void file_rollback() {
    if (masterfile::hasBackup()) {
        if (masterfile::restore() == 0) dprintfx(D_STORE, "DEBUG - %s is roll-back.\n", masterfile::path());
        else
            dprintfx(USER_MESSAGE, 1, 55, "%1$s: 2512-409 unable to create file %2$s.\n", QVRCONFIG,
                     masterfile::path());
    }
    dprintfx(USER_MESSAGE, 62, 2, "%1$s: The database was not initialized.\n", QVRCONFIG);
}

// For the stops that come after prepareMasterFile. Earlier ones call exitCommand directly, because
// the master file has not been changed yet.
[[noreturn]] void rollbackExit(int status) {
    file_rollback();
    exitCommand(status);
}

// Steps 3 to 7 of -i: the master file named by `dataSource` (empty: take it
// from the master file), returning the data source and, in *configFile,
// the QuivrConfig value it held.
std::string prepareMasterFile(CfglocData& location, std::string& configFile) {
    std::string path = InstallationEnvironment().masterConfigPath().c_str();
    masterfile::setPath(path);
    const char* existing = get_quivr_cfg();
    dprintfx(D_STORE, "DEBUG - The Quiverstack master configuration file %s.\n",
             existing ? "exists" : "does not exist");
    // Filled only when the master file exists. The rewrite at the end of this function reads the
    // owner and group from it, and is reached only in that case: without a master file the
    // function has by then returned or ended the command.
    struct stat st;
    if (existing != nullptr) {
        if (stat(path.c_str(), &st) != 0) {
            dprintfx(USER_MESSAGE, 1, 23, "%1$s: 2512-030 Cannot stat file %2$s.\n", QVRCONFIG, path.c_str());
            exitCommand(1);
        }
        // The mask drops the file type and keeps the permission bits: 0100640 becomes 0640.
        g_master_mode = st.st_mode & 07777;
    }
    std::string dataSource = location.dataSource.c_str();
    bool rewriteDB = false, rewriteConfig = false;
    if (existing != nullptr) {
        // Read before the rewrite below, which comments the keyword out. fileList later falls back
        // on this value, and it could no longer be found in the edited file.
        configFile = valueOf(path.c_str(), "QuivrConfig");
        if (!configFile.empty())
            configFile = ConfigSourceFile::besideFile(path.c_str(), configFile.c_str()).c_str();
    }
    if (dataSource.empty()) {
        // With no data source from the cfgloc file, the master file has to name one; "none" in any
        // case counts as no name. The QuivrDB line is then right by definition, so rewriteDB stays
        // false and only a QuivrConfig line can call for a rewrite.
        std::string named = existing ? valueOf(path.c_str(), "QuivrDB") : "";
        if (named.empty() || strcasecmp(named.c_str(), "none") == 0) {
            dprintfx(USER_MESSAGE, 60, 11,
                     "%1$s: 2544-011 No Data Source Name (DSN) was provided to identify the database which will "
                     "contain Quiverstack database tables.\n",
                     QVRCONFIG);
            exitCommand(1);
        }
        dataSource = named;
        location.dataSource = named.c_str();
        rewriteConfig = hasValue(path.c_str(), "QuivrConfig");
    } else if (existing == nullptr) {
        std::string text = "QuivrUserid = quivr\nQuivrGroupid = quivr\n";
        char line[4200];
        snprintf(line, sizeof(line), "QuivrDB = %s\n", dataSource.c_str());
        text += line;
        // A file made here stays, whatever happens later: nothing to restore.
        if (masterfile::write(text, 0644, 0, 0) != 0) {
            dprintfx(USER_MESSAGE, 1, 55, "%1$s: 2512-409 unable to create file %2$s.\n", QVRCONFIG, path.c_str());
            exitCommand(1);
        }
        return dataSource;
    } else {
        std::string named = valueOf(path.c_str(), "QuivrDB");
        // The comparison ignores case: a file that says QVDSN is left alone when the data source
        // is qvdsn.
        rewriteDB = named.empty() || strcasecmp(named.c_str(), dataSource.c_str()) != 0;
        if (!rewriteDB) dprintfx(D_STORE, "DEBUG - QuivrDB in %s matches the DSN %s.\n", path.c_str(), dataSource.c_str());
        rewriteConfig = hasValue(path.c_str(), "QuivrConfig");
    }
    // Leaving here means that no backup is kept, so a later rollback has no text to put back.
    if (!rewriteDB && !rewriteConfig) return dataSource;
    // Read whole or not at all: nothing is written from a part of it.
    std::string text;
    if (readWholeFile(path.c_str(), text) != 0) {
        dprintfx(USER_MESSAGE, 1, 23, "%1$s: 2512-030 Cannot stat file %2$s.\n", QVRCONFIG, path.c_str());
        exitCommand(1);
    }
    std::string edited = text;
    // The second edit works on the result of the first, so a file that needs both changes is still
    // written once.
    if (rewriteDB) edited = rewriteMasterText(edited, REWRITE_QUIVRDB, dataSource);
    if (rewriteConfig) edited = rewriteMasterText(edited, REWRITE_QUIVRCONFIG, dataSource);
    // The saved text, owner and mode come back on every rollback.
    masterfile::keepBackup(text, g_master_mode, st.st_uid, st.st_gid);
    // The backup is kept before this write, so that the old text is already at hand when the file
    // changes. The mode, owner and group passed are those of the existing file.
    if (masterfile::write(edited, g_master_mode, st.st_uid, st.st_gid) != 0) {
        masterfile::disarm();  // the old text is still in place
        dprintfx(USER_MESSAGE, 1, 55, "%1$s: 2512-409 unable to create file %2$s.\n", QVRCONFIG, path.c_str());
        exitCommand(1);
    }
    if (rewriteConfig)
        dprintfx(D_STORE, "DEBUG - configure QuivrConfig = %s is commented in %s.\n", configFile.c_str(),
                 path.c_str());
    return dataSource;
}

// Step 8: whether the database holds configuration data already.
void checkDatabase(const CfglocData& location, const std::string& dataSource, bool quiet) {
    DBConnectionPool* pool = DBConnectionPool::Instance();
    pool->init(dataSource.c_str(), location.user.c_str(), location.password.c_str(), location.user.c_str(), 1, 1,
               nullptr, nullptr);
    if (pool->availableCount() < 1) {
        dprintfx(USER_MESSAGE, 60, 1, "%1$s: 2544-001 Cannot connect to the database defined by the DSN stanza %2$s.\n",
                 QVRCONFIG, dataSource.c_str());
        // The pool is shut down before the exit because rollbackExit does not come back. Further
        // down, the transaction is deleted before the pool that its connection came from.
        pool->terminate();
        rollbackExit(255);
    }
    TxObject* tx = new TxObject(pool);
    if (tx->getConnection() == nullptr) {
        dprintfx(USER_MESSAGE, 60, 2, "%1$s: 2544-002 Cannot get a connection from the database connection pool.\n",
                 QVRCONFIG);
        delete tx;
        pool->terminate();
        rollbackExit(255);
    }
    tx->setAutoCommit(false);
    TQV_Cluster row;
    row._columns = TQV_Cluster::ID_COLUMN;
    // The query only finds out whether the cluster table can be read. DB_NO_DATA counts like
    // DB_SUCCESS, since the query itself worked, so the user is asked even when no row came back.
    // Other codes lead to the message that the tables are being created.
    int rc = tx->query(row, DBSelection(), true);
    if (rc == DB_SUCCESS || rc == DB_NO_DATA) tx->close(row);
    // Autocommit is off, so the transaction opened for this look is ended explicitly; nothing was
    // written in it.
    tx->rollback();
    delete tx;
    pool->terminate();
    if (rc == DB_SUCCESS || rc == DB_NO_DATA) {
        if (quiet) {
            dprintfx(USER_MESSAGE, 62, 6,
                     "The database specified, %1$s, already contains Quiverstack configuration data.\nAll "
                     "configuration data in the Quiverstack tables is replaced.\n",
                     dataSource.c_str());
            return;
        }
        dprintfx(USER_MESSAGE, 62, 5,
                 "The database specified, %1$s, already contains Quiverstack configuration data.\nDo you want to "
                 "replace the Quiverstack configuration data? (y/n): ",
                 dataSource.c_str());
        // Declining is not an error: the master file is put back and the command ends with 0. The
        // end of the input has the same effect, so a run without a terminal does not replace data
        // unless -q is given.
        if (!answerYes()) rollbackExit(0);
        return;
    }
    dprintfx(USER_MESSAGE, 62, 4, "Quiverstack tables are being created in the %1$s database.\n", dataSource.c_str());
}

// Steps 9 to 11: the files to store and their confirmation.
std::vector<std::string> fileList(const ConfigOptions& o, const std::string& configFile) {
    // The first source that gives a file wins: the files from the options, then the QuivrConfig
    // value, then Quivr_config in the home directory of quivr, then the sample. The first two are
    // taken without a look at the disk, while the last two must exist.
    std::vector<std::string> files = o.files;
    if (files.empty() && !configFile.empty()) files.push_back(configFile);
    if (files.empty()) {
        struct passwd entry;
        char* buffer = nullptr;
        if (getpwnam_qv("quivr", &entry, &buffer, 1024) == 0) {
            std::string home = std::string(entry.pw_dir ? entry.pw_dir : "") + "/Quivr_config";
            if (exists(home)) files.push_back(home);
        }
        // Freed only after the home path has been built, because the strings of entry may lie in
        // this buffer. It is still null if nothing was allocated, which free accepts.
        free(buffer);
    }
    if (files.empty() && exists(sample_config_file)) files.push_back(sample_config_file);
    return files;
}

void splitTopology(const ConfigOptions& o, std::vector<std::string>& files, std::string& confirmation) {
    for (auto [buffer, base] : {std::pair<char*, const char*>{topology_config, "/tmp/Quivr_config"},
                                std::pair<char*, const char*>{topology_admin, "/tmp/Quivr_admin"}}) {
        // mkstemp replaces the X characters in place, so the buffer holds the real file name
        // afterwards. The size is written out because buffer is a pointer here and sizeof would
        // give the size of the pointer.
        snprintf(buffer, 4096, "%s.XXXXXX", base);
        int fd = mkstemp(buffer);
        if (fd < 0) {
            dprintfx(USER_MESSAGE, 1, 55, "%1$s: 2512-409 unable to create file %2$s.\n", QVRCONFIG, buffer);
            buffer[0] = '\0';
            rollbackExit(1);
        }
        // Only the name is needed: the empty file stays, and gen_tmp_configs opens it again by
        // name to append to it.
        close(fd);
    }
    masterfile::setTemporaryFiles(topology_config, topology_admin);
    atexit(atexit_cleanup_tmp_config);
    // The list gets the temporary file, but the confirmation shows the topology file, which is the
    // name the user knows. With a count of 0 neither is added, and initialise may then find that
    // it has no files at all.
    if (gen_tmp_configs(o.topology.c_str(), topology_config, topology_admin) > 0) {
        files.push_back(topology_config);
        confirmation += o.topology + "\n";
    }
}

// -i: steps 1 to 11; then the library stores the files.
int initialise(const ConfigOptions& o, std::vector<std::string>& files) {
    if (geteuid() != 0 || getegid() != 0) {
        dprintfx(USER_MESSAGE, 33, 31, "%1$s: 2539-615 The %2$s command must be run as root.\n", QVRCONFIG, "-i");
        exitCommand(255);
    }
    CfglocData location;
    dprintfx(D_STORE, "DEBUG - Extract DSN from file %s ...\n", cfglocPath());
    // The return code is only logged. What decides the next steps is whether a data source was
    // filled in.
    int rc = get_cfglocData(nullptr, location);
    dprintfx(D_STORE, "DEBUG - Ran get_cfglocData; returned %d.\n", rc);
    if (!location.dataSource.empty())
        dprintfx(D_STORE, "DEBUG - %s is configured in cfgloc file.\n", location.dataSource.c_str());
    else
        dprintfx(D_STORE, "DEBUG - No DSN found in cfgloc file.\n");
    std::string configFile;
    // The order matters: this call settles the data source that checkDatabase connects to, and may
    // change the master file. From here on, a stop in this function has to go through
    // rollbackExit.
    std::string dataSource = prepareMasterFile(location, configFile);
    checkDatabase(location, dataSource, o.quiet);

    files = fileList(o, configFile);
    std::string confirmation;
    for (const std::string& f : files) confirmation += f + "\n";
    if (o.haveT) splitTopology(o, files, confirmation);
    if (files.empty()) {
        dprintfx(USER_MESSAGE, 60, 12, "%1$s: 2544-012 No configuration files are found for initializing the database.\n",
                 QVRCONFIG);
        rollbackExit(0);
    }
    // The message text brings its own line end after the list, so the last one is dropped to avoid
    // an empty line.
    if (!confirmation.empty() && confirmation.back() == '\n') confirmation.pop_back();
    if (o.quiet) {
        dprintfx(USER_MESSAGE, 62, 8,
                 "Initializing configuration data in the Quiverstack tables from the following file or files:\n%1$s\n",
                 confirmation.c_str());
    } else {
        dprintfx(USER_MESSAGE, 62, 7,
                 "Initializing configuration data in the Quiverstack tables from the following file or "
                 "files:\n%1$s\nContinue? (y/n): ",
                 confirmation.c_str());
        if (!answerYes()) rollbackExit(0);
    }
    // Reached only when the run may go on, since each refusal above has ended the command.
    return 0;
}

// The extra slot from calloc is the null that ends the list. The result is null when the array
// cannot be allocated; main releases it with QvGetOpt::freelist.
char** arrayOf(const std::vector<std::string>& words) {
    char** out = (char**)calloc(words.size() + 1, sizeof(char*));
    for (size_t i = 0; out && i < words.size(); i++) out[i] = strdup(words[i].c_str());
    return out;
}

// An entry reads host:keyword=value and is split at its first '=', so the value may contain more
// of them. "node-2:super_node=4" is printed as "node-2:super_node = 4", while an entry without '='
// is passed over.
void printDisplay(char** results) {
    for (int i = 0; results && results[i]; i++) {
        dprintfx(D_STORE, "DEBUG - result[%d]: %s.\n", i, results[i]);
        std::string entry = results[i];
        size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        std::string left = entry.substr(0, eq), value = entry.substr(eq + 1);
        // Without a colon the whole left part becomes the host and the keyword is empty.
        size_t colon = left.find(':');
        std::string host = left.substr(0, colon), keyword = colon == std::string::npos ? "" : left.substr(colon + 1);
        bool isDefault = strcasecmp(host.c_str(), "default") == 0;
        if (value == "NULL") {
            if (isDefault)
                dprintfx(USER_MESSAGE, 62, 14, "No configured default value has been set for %1$s.\n", keyword.c_str());
            else
                dprintfx(USER_MESSAGE, 62, 15, "No configured value has been set for %1$s on %2$s.\n", keyword.c_str(),
                         host.c_str());
        } else if (isDefault) {
            dprintfx(USER_MESSAGE, 62, 16, "%1$s = %2$s\n", keyword.c_str(), value.c_str());
        } else if (value[0] == '#') {
            // A value that starts with '#' was inherited, and the text up to the next '#' names
            // its source. In "#default#3" the second mark is at 8, so source is the 7 characters
            // "default" and used is "3".
            size_t second = value.find('#', 1);
            std::string source = value.substr(1, second == std::string::npos ? std::string::npos : second - 1);
            std::string used = second == std::string::npos ? "" : value.substr(second + 1);
            dprintfx(USER_MESSAGE, 62, 15, "No configured value has been set for %1$s on %2$s.\n", keyword.c_str(),
                     host.c_str());
            if (source == "default")
                dprintfx(USER_MESSAGE, 62, 17, "The configured default value: %1$s is used.\n", used.c_str());
            else
                dprintfx(USER_MESSAGE, 62, 18, "The configured value from machine group %1$s %2$s is used.\n",
                         source.c_str(), used.c_str());
        } else {
            dprintfx(USER_MESSAGE, 62, 20, "%1$s:%2$s = %3$s\n", host.c_str(), keyword.c_str(), value.c_str());
        }
    }
}

void printResult(int operation, int rc, char** results, QvError** error) {
    if (rc == 0) {
        switch (operation) {
        case R_CONFIG_I: dprintfx(USER_MESSAGE, 62, 1, "%1$s: The database initialization has completed.\n", QVRCONFIG); break;
        case R_CONFIG_D: printDisplay(results); break;
        case R_CONFIG_STANZA_D:
            for (int i = 0; results && results[i]; i++) dprintfx(USER_MESSAGE, 62, 25, "%1$s\n", results[i]);
            break;
        case R_CONFIG_C: break;
        default: dprintfx(USER_MESSAGE, 62, 23, "%1$s: The database operation has completed.\n", QVRCONFIG);
        }
        // An operation that worked may still carry errors, so they are printed after the success
        // line and do not change the status.
        qv_error(error, 1);  // masters that could not be told to reread
        return;
    }
    qv_error(error, 1);
    switch (rc) {
    case -11:
        dprintfx(USER_MESSAGE, 60, 17,
                 "%1$s: 2544-017 A value for the keyword QuivrDB is not specified in the master configuration file.\n",
                 QVRCONFIG);
        break;
    case -10:
        dprintfx(PLAIN_MESSAGE,
                 "%1$s: 2599-999 Failed to open %2$s. Check that the ODBC library package is installed and retry.\n",
                 QVRCONFIG, "libodbc.so");
        break;
    case -4:
    case -2: dprintfx(USER_MESSAGE, 62, 3, "%1$s: A database operation was not successful.\n", QVRCONFIG); break;
    case -3:
        dprintfx(USER_MESSAGE, 60, 13, "%1$s: 2544-013 Configuration errors were found when checking the configuration data.\n",
                 QVRCONFIG);
        break;
    // For these codes the user sees only what qv_error printed above; the number itself goes to
    // the debug log.
    case -14: case -13: case -12: case -9: case -8: case -7: case -6: case -5: case -1:
        dprintfx(D_STORE, "Ret %d from qvr_config.\n", rc);
        break;
    default: dprintfx(D_STORE, "Unknown return code %d from qvr_config.\n", rc);
    }
}

}  // namespace

int main(int argc, char** argv) {
    CommandDescription description = {QVRCONFIG, "quivr_resmgr.cat", "?Hv", shortUsage, longUsage, nullptr};
    description.shortUsageStatus = 1;
    description.argumentCheckStatus = 255;
    startCommand(description, argc, argv);
    ConfigOptions o;
    parseOptions(argc, argv, o);
    o.operation = chooseOperation(o);
    checkOptions(o);

    // The database library's lines go to the debug log, not to the user.
    DBLog::setHook([](int, const char* text) { dprintfx(D_FULLDEBUG, "%s\n", text); });
    dbtrace_config(1);
    // Tried before any operation starts, so a missing ODBC library is reported while the master
    // file is still untouched.
    if (DBLibrary::init("libodbc.so") != 0) {
        dprintfx(PLAIN_MESSAGE,
                 "%1$s: 2599-999 Failed to open %2$s. Check that the ODBC library package is installed and retry.\n",
                 QVRCONFIG, "libodbc.so");
        exitCommand(255);
    }
    // Installed before initialise, the first step that can change the master file or create
    // temporary files.
    masterfile::installSignalHandler();
    if (o.operation < 0) exitCommand(255);

    char** results = nullptr;
    QvError* error = nullptr;
    int rc;
    if (o.operation == R_CONFIG_I) {
        std::vector<std::string> files;
        initialise(o, files);
        // checkDatabase has already terminated its pool, so this program is done with the library
        // before qvr_config does its own database work.
        DBLibrary::release();
        char** list = arrayOf(files);
        rc = qvr_config(QVR_CONFIG_VERSION, R_CONFIG_I, list, &results, nullptr, &error, o.noReconfig);
        QvGetOpt::freelist(list);
        // From here the new master file is meant to stay, so the backup is given up before
        // anything more is printed. With any other code the old text is put back below, after the
        // error messages.
        if (rc == 0) masterfile::disarm();
        printResult(o.operation, rc, results, &error);
        if (rc != 0) file_rollback();
        // The temporary files must last until qvr_config has read them, so they are removed only
        // now.
        atexit_cleanup_tmp_config();
    } else {
        // The other operations only read the master file. A file that cannot be used and a file
        // without QuivrDB are told apart by their messages, though both end with 255.
        const char* master = get_quivr_cfg();
        if (master == nullptr) {
            dprintfx(USER_MESSAGE, 27, 115, "%1$s: 2539-355 Error processing configuration file. %2$s\n", QVRCONFIG,
                     "Quivr.cfg");
            exitCommand(255);
        }
        if (!hasValue(master, "QuivrDB")) {
            dprintfx(USER_MESSAGE, 60, 17,
                     "%1$s: 2544-017 A value for the keyword QuivrDB is not specified in the master configuration "
                     "file.\n",
                     QVRCONFIG);
            exitCommand(255);
        }
        // When no hosts were given, the operation applies to the entry "default", whose values
        // printDisplay shows without a host name.
        char* fallback[] = {const_cast<char*>("default"), nullptr};
        DBLibrary::release();
        rc = qvr_config(QVR_CONFIG_VERSION, o.operation, o.strings, &results, o.hosts ? o.hosts : fallback, &error,
                        o.noReconfig);
        printResult(o.operation, rc, results, &error);
    }
    qvr_config_free(results);
    // An exit status holds 0 to 255, so negative codes are folded into it: -1 becomes 255 and -11
    // becomes 245. Zero and positive codes pass unchanged.
    exitCommand(rc < 0 ? 256 + rc : rc);
}
