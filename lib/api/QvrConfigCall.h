// The configuration database's administration call: qvrconfig's one way to
// the database. Each operation is one transaction on the database the
// master file names (QuivrDB); a change raises the database's stamp and,
// unless `no_reconfig`, has the master of every registered host reread its
// configuration (control order REREAD_CONFIG). Nothing that the
// configuration reader refuses is ever stored.
#ifndef QV_API_QVR_CONFIG_CALL_H
#define QV_API_QVR_CONFIG_CALL_H

class QvError;

// The interface version callers pass.
#define QVR_CONFIG_VERSION 410

enum QVR_config_op {
    R_CONFIG_I = 0,          // strings: configuration files, stored whole
    R_CONFIG_C = 1,          // strings: keyword=value, on each host
    R_CONFIG_D = 2,          // strings: keywords, of each host
    R_CONFIG_STANZA_C = 3,   // strings: kind=name, then keyword=value
    R_CONFIG_STANZA_D = 4,   // strings: kind[=name]
    R_CONFIG_STANZA_A = 5,   // strings: kind=name
    R_CONFIG_STANZA_R = 6,   // strings: kind=name
    R_CONFIG_STANZA_F = 7,   // strings: one stanza file
};

// Results (docs/commands.md, "qvrconfig"):
enum QvrConfigResult {
    QVR_CONFIG_OK = 0,
    QVR_CONFIG_BAD_ARGUMENTS = -1,     // version, operation or strings not of the call's form
    QVR_CONFIG_DB_FAILED = -2,         // the database could not be read or written
    QVR_CONFIG_CHECK_FAILED = -3,      // the reader refused what would be stored
    QVR_CONFIG_CHANGED_MEANWHILE = -4, // another write came between read and write
    QVR_CONFIG_STANZA_EXISTS = -5,     // a stanza to add is there already
    QVR_CONFIG_NO_SUCH_STANZA = -6,    // a stanza to change, show or remove is not there
    QVR_CONFIG_FILE_SCOPE = -7,        // a configuration file keyword for a named host
    QVR_CONFIG_FILE_UNREADABLE = -8,   // a file to read cannot be read
    QVR_CONFIG_NO_MASTER_FILE = -9,    // the master file is missing or faulty
    QVR_CONFIG_NO_ODBC = -10,          // the ODBC library cannot be loaded
    QVR_CONFIG_NO_QUIVRDB = -11,       // the master file names no database
    QVR_CONFIG_NO_CONFIGURATION = -12, // the database holds no configuration yet
    QVR_CONFIG_SCHEMA_FAILED = -13,    // the tables could not be made or upgraded
    QVR_CONFIG_NO_SUBSTANZA = -14,     // a ":substanza": stanzas here have none
};

// `strings` and `hosts` are NULL-terminated (hosts may be null: "default").
// For R_CONFIG_D and R_CONFIG_STANZA_D *results becomes a NULL-terminated
// malloc'd array of malloc'd strings (free with qvr_config_free). On
// failure *error holds what went wrong (the caller deletes it, or passes it
// to qv_error); a master that cannot be told to reread is named there too,
// without failing the call.
int qvr_config(int version, int operation, char** strings, char*** results, char** hosts, QvError** error,
               int no_reconfig);
void qvr_config_free(char** results);

// Writes the error's explanation with `flags` (1: always) and deletes it.
void qv_error(QvError** error, int flags);

#endif
