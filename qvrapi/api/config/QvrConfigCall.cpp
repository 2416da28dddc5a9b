/*
 * Carries out the configuration call on a database: loading it from files, changing or showing
 * keywords, and working on stanzas. Changes to stored rows follow one path: the rows are read with
 * a change stamp, edited in memory, checked by the configuration reader and written back whole, so
 * a failed edit or check writes nothing. Loading from files takes its own path through
 * storeConfiguration. After a successful change the masters of the registered hosts are told to
 * reread. Messages collect in a Call object and become the caller's error object at the end.
 */
#include "api/QvrConfigCall.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ConfigRowEdits.h"
#include "api/ControlCommand.h"
#include "config/ConfigFileParser.h"
#include "config/ConfigSourceFile.h"
#include "config/ConfigValue.h"
#include "config/Configuration.h"
#include "config/ConfigurationReader.h"
#include "config/MasterConfigData.h"
#include "config/MasterFileLookup.h"
#include "config/StanzaKind.h"
#include "db/ConfigDatabase.h"
#include "job/CtlParms.h"
#include "job/CtlType.h"
#include "qvrdbapi/DBConnection.h"
#include "qvrdbapi/DBLibrary.h"
#include "qvrdbapi/DBSchema.h"
#include "util/Dprintf.h"
#include "util/QvError.h"

namespace {


// One call: what it failed on goes to the error object, a line each.
struct Call {
    // Filled by readMaster, which must succeed before the helpers that use the database's data
    // source name.
    MasterConfigData master;
    string text;
    // Returns the code it was given, so a caller can report and return in one statement. Code 0
    // records a warning: the text reaches the caller while the call still succeeds.
    int fail(int code, const string& why) {
        text += why;
        if (!why.empty() && why[why.length() - 1] != '\n') text += "\n";
        return code;
    }
};

std::vector<string> wordsOf(char** list) {
    std::vector<string> words;
    for (char** w = list; w && *w; w++) words.push_back(*w);
    return words;
}

// The extra zeroed slot ends the list, so no lines gives an array holding just a null pointer.
// Array and strings come from malloc's family and are released by qvr_config_free.
char** toResults(const std::vector<string>& lines) {
    char** out = (char**)calloc(lines.size() + 1, sizeof(char*));
    for (size_t i = 0; out && i < lines.size(); i++) out[i] = strdup(lines[i].c_str());
    return out;
}

int readMaster(Call& call) {
    const char* path = get_quivr_cfg();
    if (path == nullptr) return call.fail(QVR_CONFIG_NO_MASTER_FILE, "The master configuration file is not there.");
    string errors;
    if (call.master.read(path, errors) != 0) return call.fail(QVR_CONFIG_NO_MASTER_FILE, errors);
    // The operations here work on database rows, so a master file that names another source is
    // turned away before any of them runs.
    if (!(call.master._flags & MasterConfigData::SOURCE_IS_DB))
        return call.fail(QVR_CONFIG_NO_QUIVRDB, string(path) + ": names no database (QuivrDB)");
    return 0;
}

// The database's rows and the configuration they make, checked.
int readRows(Call& call, std::vector<ConfigRow>& rows, ConfigChange& change) {
    string errors;
    if (ConfigDatabase::readConfigurationRows(call.master.odbc_stanza.c_str(), rows, change, errors) != 0) {
        // An empty database is told apart from a failing one by the wording of the message alone,
        // so this text must match what readConfigurationRows writes.
        bool none = errors.find("holds no configuration") >= 0;
        return call.fail(none ? QVR_CONFIG_NO_CONFIGURATION : QVR_CONFIG_DB_FAILED, errors);
    }
    return 0;
}

// Checks `rows` as the reader would read them and writes them in place of
// the ones read at `change`.
int checkAndWrite(Call& call, const std::vector<ConfigRow>& rows, const ConfigChange& change) {
    string errors;
    // The whole set of rows is checked, not just the edited ones, since a change in one stanza may
    // only show as wrong together with the others.
    std::unique_ptr<Configuration> checked = ConfigurationReader::fromRows(call.master, rows, change, errors);
    if (!checked) return call.fail(QVR_CONFIG_CHECK_FAILED, errors);
    string cluster = checked->text("CLUSTER_NAME");
    // The stamp from the read goes along with the write; -2 is reported as a change made by
    // someone else in the meantime, and the caller has to start again from a fresh read.
    int rc = ConfigDatabase::writeConfigurationRows(call.master.odbc_stanza.c_str(), cluster.c_str(), rows, errors,
                                                    change.stamp);
    if (rc == -2) return call.fail(QVR_CONFIG_CHANGED_MEANWHILE, errors);
    if (rc != 0) return call.fail(QVR_CONFIG_DB_FAILED, errors);
    return 0;
}

// Installs the schema in a database without it, upgrades an older one.
int prepareSchema(Call& call) {
    const char* source = call.master.odbc_stanza.c_str();
    std::unique_ptr<DBConnection> connection(ConfigDatabase::openConnection(source));
    if (!connection) return call.fail(QVR_CONFIG_DB_FAILED, string("data source ") + source + ": cannot connect");
    int version = DBSchema::installedVersion(*connection);
    // A negative version means no schema is installed. The current version needs no work, and any
    // other is handed to upgrade.
    int rc = version < 0 ? DBSchema::install(*connection)
                         : (version == DBSchema::CURRENT_VERSION ? 0 : DBSchema::upgrade(*connection));
    if (rc != 0)
        return call.fail(QVR_CONFIG_SCHEMA_FAILED,
                         string("data source ") + source + ": the configuration tables could not be made");
    return 0;
}

int initialise(Call& call, const std::vector<string>& files) {
    if (files.empty()) return call.fail(QVR_CONFIG_BAD_ARGUMENTS, "No configuration file was given.");
    // Each file is read once just to find unreadable ones, so that they get their own code instead
    // of the general one for a failed check. The text read here is not used further.
    for (const string& file : files) {
        string text, errors;
        ConfigSourceFile source;
        if (ConfigSourceFile::read(file.c_str(), text, source, errors) != 0)
            return call.fail(QVR_CONFIG_FILE_UNREADABLE, errors);
    }
    string errors;
    std::unique_ptr<Configuration> config = ConfigurationReader::readFileList(call.master, files, errors);
    if (!config) return call.fail(QVR_CONFIG_CHECK_FAILED, errors);
    // The schema is touched only after the files have passed the check, so a bad configuration
    // does not leave tables made or upgraded behind it.
    int rc = prepareSchema(call);
    if (rc != 0) return rc;
    if (ConfigDatabase::storeConfiguration(*config, errors) != 0) return call.fail(QVR_CONFIG_DB_FAILED, errors);
    return 0;
}

// Sets each pair for each host, so two pairs and three hosts make six edits. They are made in
// memory and written once at the end: a bad third pair also discards the first two.
int changeKeywords(Call& call, const std::vector<string>& pairs, const std::vector<string>& hosts) {
    std::vector<ConfigRow> rows;
    ConfigChange change;
    int rc = readRows(call, rows, change);
    if (rc != 0) return rc;
    for (const string& pair : pairs) {
        string keyword, value;
        if (!configrows::splitAssignment(pair.c_str(), keyword, value) ||
            !validKeyword(keyword.c_str(), keyword.length()))
            return call.fail(QVR_CONFIG_BAD_ARGUMENTS, "\"" + pair + "\" is not keyword=value.");
        // The canonical form is what gets stored, and the scope is decided on it too.
        keyword = canonicalKeyword(keyword.c_str());
        bool fileScope = configrows::configFileKeyword(keyword.c_str());
        for (const string& host : hosts) {
            // "default" is matched in any case but stored in one spelling, because stanza names
            // are compared exactly when rows are searched.
            bool isDefault = strcasecmpx(host.c_str(), QV_DEFAULT_STANZA) == 0;
            if (fileScope && !isDefault)
                return call.fail(QVR_CONFIG_FILE_SCOPE,
                                 keyword + " is a keyword of the configuration file; it can be set for "
                                           "\"default\" only, not for " + host + ".");
            // For the default host a file keyword goes to the file's own rows, and a machine
            // keyword to the default machine stanza.
            if (fileScope) configrows::setValue(rows, "config", "", keyword, value);
            else configrows::setValue(rows, "machine", isDefault ? string(QV_DEFAULT_STANZA) : host, keyword, value);
        }
    }
    return checkAndWrite(call, rows, change);
}

int display(Call& call, const std::vector<string>& keywords, const std::vector<string>& hosts,
            std::vector<string>& lines) {
    std::vector<ConfigRow> rows;
    ConfigChange change;
    int rc = readRows(call, rows, change);
    if (rc != 0) return rc;
    string errors;
    // Values are shown from the configuration built out of the rows, which can supply groups and
    // defaults that a single row does not show.
    std::unique_ptr<Configuration> config = ConfigurationReader::fromRows(call.master, rows, change, errors);
    if (!config) return call.fail(QVR_CONFIG_CHECK_FAILED, errors);
    // Lines come host by host, and within a host in the order of the keywords given.
    for (const string& host : hosts)
        for (const string& keyword : keywords)
            lines.push_back(host + ":" + keyword + "=" + configrows::displayValue(*config, host, keyword));
    return 0;
}

// A stanza word of the stanza operations: "kind=name" (":substanza" has
// no meaning here: the stanzas of this configuration have none).
int stanzaOf(Call& call, const string& word, string& kind, string& name) {
    string substanza;
    if (!configrows::splitStanza(word.c_str(), kind, name, substanza))
        return call.fail(QVR_CONFIG_BAD_ARGUMENTS, "\"" + word + "\" does not name a stanza as kind=name.");
    if (!substanza.empty())
        return call.fail(QVR_CONFIG_NO_SUBSTANZA, "\"" + word + "\": a stanza of this configuration has no substanzas.");
    return 0;
}

// The first word's meaning depends on the operation: a file path for R_CONFIG_STANZA_F, otherwise
// "kind=name", or for display also a bare kind. Display returns from within; the other operations
// reach the check and write at the end.
int stanzaOperation(Call& call, int operation, const std::vector<string>& words, std::vector<string>& lines) {
    std::vector<ConfigRow> rows;
    ConfigChange change;
    int rc = readRows(call, rows, change);
    if (rc != 0) return rc;
    if (words.empty()) return call.fail(QVR_CONFIG_BAD_ARGUMENTS, "No stanza was given.");
    string kind, name;
    // A bare kind such as "machine" lists the labels of its stanzas. One without stanzas gives an
    // empty list, not an error.
    if (operation == R_CONFIG_STANZA_D && words[0].find('=') < 0) {
        int known = stanzaKindOf(words[0].c_str());
        if (known < 0) return call.fail(QVR_CONFIG_BAD_ARGUMENTS, "\"" + words[0] + "\" is not a stanza kind.");
        lines = configrows::stanzaLines(rows, stanzaKindName(known), "");
        return 0;
    }
    if (operation != R_CONFIG_STANZA_F && (rc = stanzaOf(call, words[0], kind, name)) != 0) return rc;
    // The file operation may both add and change stanzas, so it counts as present here and looks
    // for each stanza itself further on.
    bool there = operation == R_CONFIG_STANZA_F || configrows::hasStanza(rows, kind, name);
    if (operation == R_CONFIG_STANZA_A && there)
        return call.fail(QVR_CONFIG_STANZA_EXISTS, "Stanza " + name + " of kind " + kind + " is there already.");
    if (!there && operation != R_CONFIG_STANZA_A)
        return call.fail(QVR_CONFIG_NO_SUCH_STANZA, "There is no stanza " + name + " of kind " + kind + ".");
    switch (operation) {
    case R_CONFIG_STANZA_D: lines = configrows::stanzaLines(rows, kind, name); return 0;
    case R_CONFIG_STANZA_A: configrows::addStanza(rows, kind, name); break;
    case R_CONFIG_STANZA_R: configrows::removeStanza(rows, kind, name); break;
    case R_CONFIG_STANZA_C:
        // Word 0 named the stanza, so the assignments start at 1.
        for (size_t i = 1; i < words.size(); i++) {
            string keyword, value;
            if (!configrows::splitAssignment(words[i].c_str(), keyword, value) ||
                !validKeyword(keyword.c_str(), keyword.length()))
                return call.fail(QVR_CONFIG_BAD_ARGUMENTS, "\"" + words[i] + "\" is not keyword=value.");
            configrows::setValue(rows, kind, name, canonicalKeyword(keyword.c_str()), value);
        }
        break;
    case R_CONFIG_STANZA_F: {
        string text, errors;
        ConfigSourceFile source;
        if (ConfigSourceFile::read(words[0].c_str(), text, source, errors) != 0)
            return call.fail(QVR_CONFIG_FILE_UNREADABLE, errors);
        std::vector<StanzaText> stanzas;
        if (ConfigFileParser::parseStanzaFile(text.c_str(), words[0].c_str(), stanzas, errors) != 0)
            return call.fail(QVR_CONFIG_CHECK_FAILED, errors);
        for (const StanzaText& stanza : stanzas) {
            string type;
            for (const KeywordLine& line : stanza.lines)
                if (line.keyword == "TYPE") type = line.raw;
            // Without a TYPE line `type` stays empty; with several, the last one counts.
            int known = stanzaKindOf(type.c_str());
            if (known < 0)
                return call.fail(QVR_CONFIG_CHECK_FAILED,
                                 configPlace(words[0].c_str(), stanza.line) + ": stanza \"" + stanza.name +
                                     "\" has no type line naming a stanza kind");
            kind = stanzaKindName(known);
            // A stanza already there is merged into: keywords in the file replace or extend its
            // rows, and those the file does not mention stay.
            if (!configrows::hasStanza(rows, kind, stanza.name)) configrows::addStanza(rows, kind, stanza.name);
            // TYPE is skipped because the stanza's type row exists by now, either from before or
            // from addStanza.
            for (const KeywordLine& line : stanza.lines)
                if (line.keyword != "TYPE") configrows::setValue(rows, kind, stanza.name, line.keyword, line.raw);
        }
        break;
    }
    }
    return checkAndWrite(call, rows, change);
}

// Every registered host's master rereads; one that cannot be told is named.
void reconfigure(Call& call) {
    std::vector<string> hosts;
    if (ConfigDatabase::getRegisteredHostList(call.master.odbc_stanza.c_str(), hosts) != 0) {
        // Code 0, because the change itself is already stored; the same holds for each master that
        // cannot be told below.
        call.fail(0, "The registered hosts could not be read; no master was told to reread its configuration.");
        return;
    }
    if (hosts.empty()) return;
    ControlCommand command("qvrconfig");
    for (const string& host : hosts) {
        CtlParms* parms = new CtlParms(CMD_FROM_USER);
        // The reference held here keeps the parameters alive through the send and is given back
        // after it, whatever the answer.
        parms->get_ref("qvr_config");
        parms->command_type = REREAD_CONFIG;
        if (command.sendTransaction(parms, QV_MASTER, host.c_str()) == 0)
            call.fail(0, "The master of " + host + " could not be told to reread its configuration.");
        parms->rel_ref("qvr_config");
    }
}

}  // namespace

int qvr_config(int version, int operation, char** strings, char*** results, char** hosts, QvError** error,
               int no_reconfig) {
    Call call;
    std::vector<string> lines;
    std::vector<string> words = wordsOf(strings);
    std::vector<string> hostList = wordsOf(hosts);
    // Without hosts the call is about the default machine stanza, for changing as well as for
    // showing.
    if (hostList.empty()) hostList.push_back(QV_DEFAULT_STANZA);
    int rc = 0;
    // The range test relies on the operation codes running without a gap from R_CONFIG_I to
    // R_CONFIG_STANZA_F.
    if (version != QVR_CONFIG_VERSION || operation < R_CONFIG_I || operation > R_CONFIG_STANZA_F)
        rc = call.fail(QVR_CONFIG_BAD_ARGUMENTS, "The call's version or operation is not known.");
    // The driver manager is held for the call (the database calls take
    // their own hold too).
    bool library = rc == 0 && DBLibrary::init("libodbc.so") == 0;
    if (rc == 0 && !library)
        rc = call.fail(QVR_CONFIG_NO_ODBC, "The ODBC library libodbc.so cannot be loaded.");
    if (rc == 0) rc = readMaster(call);
    if (rc == 0) {
        switch (operation) {
        case R_CONFIG_I: rc = initialise(call, words); break;
        case R_CONFIG_C: rc = changeKeywords(call, words, hostList); break;
        case R_CONFIG_D: rc = display(call, words, hostList, lines); break;
        default: rc = stanzaOperation(call, operation, words, lines); break;
        }
    }
    // Only the two display operations leave the database alone, and only they hand back results.
    bool changes = operation != R_CONFIG_D && operation != R_CONFIG_STANZA_D;
    if (rc == 0 && changes && !no_reconfig) {
        // The change is stored whatever becomes of the rereads.
        try {
            reconfigure(call);
        } catch (QvError* failed) {
            string why;
            failed->explain(why);
            delete failed;
            call.fail(0, "No master was told to reread its configuration: " + why);
        }
    }
    // Set on every outcome, so a caller never finds an old pointer here: null after a change or a
    // failure.
    if (results) *results = (rc == 0 && !changes) ? toResults(lines) : nullptr;
    // An error object can come with a return of 0, when a change was stored but some master was
    // not told. Callers must judge success by the return value, not by this pointer.
    if (error) *error = call.text.empty() ? nullptr : new QvError(rc, D_ALWAYS, QvError::SEVERROR, nullptr, "%s", call.text.c_str());
    // Connections are closed while the driver library is still held, so the release has to come
    // second, and only if init succeeded.
    ConfigDatabase::terminateDBConnectionPool();
    if (library) DBLibrary::release();
    return rc;
}

// Stops at the null entry that toResults leaves at the end; a null `results` is fine, as free
// accepts it.
void qvr_config_free(char** results) {
    for (char** r = results; r && *r; r++) free(*r);
    free(results);
}

// Flags of 1 stand for D_ALWAYS; other values are passed on as debug flags. The error is then
// deleted and the pointer cleared, so a second call does nothing.
void qv_error(QvError** error, int flags) {
    if (error == nullptr || *error == nullptr) return;
    (*error)->explain(flags == 1 ? D_ALWAYS : (DebugFlags)flags);
    delete *error;
    *error = nullptr;
}
