// One ODBC connection to the configuration database. The connection data are
// either the process-wide ones of setDBinfo, taken at each connect, or those
// given to the constructor (the pool's). A connection is used by one thread
// at a time: its owner, or the TxObject that holds it. Deleting it
// disconnects. The password is handed to the driver only, never logged.
#ifndef QVRDBAPI_DB_CONNECTION_H
#define QVRDBAPI_DB_CONNECTION_H

#include <string>

enum class DBDialect { Unknown, SQLite, PostgreSQL };

struct DBConnectInfo {
    std::string dataSource;  // the ODBC data source name
    std::string user;
    std::string password;
    std::string schema;  // PostgreSQL: looked up first; empty: the server's default
    ~DBConnectInfo();    // wipes the password
};

class DBConnection {
public:
    DBConnection();
    explicit DBConnection(const DBConnectInfo& info);
    ~DBConnection();
    DBConnection(const DBConnection&) = delete;
    DBConnection& operator=(const DBConnection&) = delete;

    // Sets the connection data of every later connect of a connection made
    // without its own. 0, or -1 (nothing changed) when the schema is not a
    // plain identifier or a text cannot be passed in a connection string.
    static int setDBinfo(const char* dataSource, const char* user, const char* password,
                         const char* schema);
    // Bounds on connecting and on one statement, in seconds, for connections
    // opened afterwards (defaults 10 and 60). Below 1 keeps the old value.
    static void setTimeouts(int loginSeconds, int statementSeconds);

    // Below 2 when connected: the ODBC result SQL_SUCCESS (0) or
    // SQL_SUCCESS_WITH_INFO (1); CONNECT_FAILED (never negative) when not.
    // Connecting again first disconnects.
    static constexpr int CONNECT_FAILED = 2;
    int connect();
    int disconnect();
    bool connected() const { return dbc != nullptr; }
    DBDialect dialect() const { return kind; }

    // Runs one fixed statement (schema scripts, session settings); its text
    // is never built from outside input. 0, or the ODBC result.
    int executeFixed(const char* sql);

    // The last failure on this connection said that the link is gone.
    bool lost() const { return linkLost; }
    // Some operation on this connection failed since the last clearError.
    bool hadError() const { return failed; }
    void clearError() { failed = false; }

    // Internal to the library: the ODBC connection handle and the record
    // of a failed call on one of its handles.
    void* handle() const { return dbc; }
    int statementTimeout() const;
    void noteFailure(short handleType, void* handle, int rc, const char* what);

private:
    int openWith(const DBConnectInfo& info);
    int afterConnect(const DBConnectInfo& info);
    int secureSQLiteFile();

    DBConnectInfo* own;  // null: the data of setDBinfo
    void* dbc;
    DBDialect kind;
    bool linkLost;
    bool failed;
};

// True for a name that can be used as a schema: a letter or "_", then
// letters, digits or "_", at most 63 in all.
bool dbValidIdentifier(const char* name);

#endif
