/*
 * Opens and closes one ODBC connection and readies its session for SQLite or PostgreSQL. The
 * connect info is either the object's own or the process-wide one that setDBinfo() stores, which
 * must be set before connect() because an empty data source is refused. connect() drops any
 * earlier connection, openWith() builds the connection string and logs in, and afterConnect()
 * finds the dialect and sends the set-up statements through executeFixed(). When that set-up fails
 * the connection is closed again, so callers do not get a half-prepared session.
 */
#include "qvrdbapi/DBConnection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>

#include "qvrdbapi/DBLog.h"
#include "qvrdbapi/OdbcApi.h"

namespace {

std::mutex infoLock;  // guards sharedInfo
// The PostgreSQL driver switches the process's locale while it logs in, and
// the C library's locale is not safe to change from two threads at once.
std::mutex driverConnectLock;
// Read by connections built without info of their own; a change reaches them at their next
// connect().
DBConnectInfo sharedInfo;
std::atomic<int> loginTimeout{10};
// PostgreSQL sessions take this value once, at connect; for other dialects it is read again for
// each statement.
std::atomic<int> statementTimeoutSeconds{60};

// SQLite waits this long for another connection's write lock to go away.
const int kSQLiteBusyMilliseconds = 5000;

// Texts that a connection string can carry: no NUL by construction; a data
// source name must not hold the characters that end or quote an attribute,
// since the driver manager looks it up in its own files.
bool validDataSource(const char* text) {
    // An empty name passes here; openWith() refuses it separately.
    return text != nullptr && strpbrk(text, ";{}[]=") == nullptr;
}

// A value that needs no braces in a connection string.
bool plainValue(const std::string& v) {
    // front() and back() need a non-empty string, which the early return in appendAttribute()
    // ensures.
    return v.find_first_of(";{}") == std::string::npos && v.front() != ' ' && v.back() != ' ';
}

// Adds "key=value;" to the string, or nothing for an empty value. A value with a semicolon, a
// brace or an outer blank is put in braces with each closing brace doubled: a;b}c as PWD becomes
// PWD={a;b}}c};
void appendAttribute(std::string& out, const char* key, const std::string& value) {
    if (value.empty()) return;
    out += key;
    out += '=';
    if (plainValue(value)) {
        out += value;
    } else {
        out += '{';
        for (char c : value) {
            out += c;
            if (c == '}') out += '}';
        }
        out += '}';
    }
    out += ';';
}

// Writes the zeros through a volatile pointer, since the compiler may drop plain writes to
// contents that are discarded right after.
void wipe(std::string& s) {
    if (!s.empty()) {
        volatile char* p = &s[0];
        for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    }
    s.clear();
}

}  // namespace

// Runs for each copy too, so the temporary info in connect() has its password zeroed when it goes
// out of scope.
DBConnectInfo::~DBConnectInfo() { wipe(password); }

// Accepts 1 to 63 characters: a letter or underscore, then letters, digits or underscores. No
// quote can get through, which is what lets afterConnect() place the schema between double quotes
// without escaping.
bool dbValidIdentifier(const char* name) {
    if (name == nullptr || *name == '\0') return false;
    size_t n = strlen(name);
    if (n > 63) return false;
    // The ctype functions are undefined for negative values, hence the casts from char.
    if (!(isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (!(isalnum(c) || c == '_')) return false;
    }
    return true;
}

// A null own makes connect() use the shared info.
DBConnection::DBConnection() : own(nullptr), dbc(nullptr), kind(DBDialect::Unknown), linkLost(false), failed(false) {}

// Keeps a private copy of info, freed by the destructor, so later setDBinfo() calls do not affect
// this connection.
DBConnection::DBConnection(const DBConnectInfo& info)
    : own(new DBConnectInfo(info)), dbc(nullptr), kind(DBDialect::Unknown), linkLost(false), failed(false) {}

DBConnection::~DBConnection() {
    disconnect();
    delete own;
}

int DBConnection::setDBinfo(const char* dataSource, const char* user, const char* password,
                            const char* schema) {
    // Both checks come before the first assignment, so a refused call leaves the shared info as it
    // was.
    if (!validDataSource(dataSource)) {
        DBLog::error("The data source name \"%s\" cannot be used.", dataSource ? dataSource : "");
        return -1;
    }
    if (schema != nullptr && *schema != '\0' && !dbValidIdentifier(schema)) {
        DBLog::error("The schema name \"%s\" is not a plain identifier.", schema);
        return -1;
    }
    std::lock_guard<std::mutex> hold(infoLock);
    sharedInfo.dataSource = dataSource;
    sharedInfo.user = user ? user : "";
    // Assigning alone could leave the tail of a longer old password in the buffer, or free the old
    // buffer with its contents intact.
    wipe(sharedInfo.password);
    sharedInfo.password = password ? password : "";
    sharedInfo.schema = schema ? schema : "";
    return 0;
}

void DBConnection::setTimeouts(int loginSeconds, int statementSeconds) {
    // Values below 1 are ignored, so setTimeouts(0, 30) changes only the statement timeout.
    if (loginSeconds >= 1) loginTimeout.store(loginSeconds);
    if (statementSeconds >= 1) statementTimeoutSeconds.store(statementSeconds);
}

int DBConnection::connect() {
    disconnect();
    int rc;
    if (own != nullptr) {
        rc = openWith(*own);
    } else {
        // The info is copied so that infoLock is not held during the login, which can last as long
        // as the login timeout.
        DBConnectInfo info;
        {
            std::lock_guard<std::mutex> hold(infoLock);
            info = sharedInfo;
        }
        rc = openWith(info);
    }
    // Callers test for a result below 2: no failure may be negative.
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO ? rc : CONNECT_FAILED;
}

// Expects dbc to be null, as connect() ensures, since a successful login overwrites it. On failure
// dbc is null again.
int DBConnection::openWith(const DBConnectInfo& info) {
    const OdbcApi* odbc = odbcApi();
    SQLHENV env = odbcEnvironment();
    if (odbc == nullptr || env == SQL_NULL_HENV) {
        DBLog::error("Cannot connect to %s: the ODBC library is not loaded.", info.dataSource.c_str());
        return SQL_ERROR;
    }
    // Repeats the checks of setDBinfo() because info given to the constructor has not passed them.
    if (!validDataSource(info.dataSource.c_str()) || info.dataSource.empty() ||
        (!info.schema.empty() && !dbValidIdentifier(info.schema.c_str()))) {
        DBLog::error("Cannot connect: the data source \"%s\" or schema \"%s\" cannot be used.",
                     info.dataSource.c_str(), info.schema.c_str());
        return SQL_ERROR;
    }
    SQLHDBC h = SQL_NULL_HDBC;
    if (!odbcOk(odbc->AllocHandle(SQL_HANDLE_DBC, env, &h))) {
        DBLog::error("Cannot allocate an ODBC connection for %s.", info.dataSource.c_str());
        return SQL_ERROR;
    }
    // Has to be set before the login to bound it. ODBC takes integer attributes in the pointer
    // argument itself, hence the casts.
    odbc->SetConnectAttr(h, SQL_ATTR_LOGIN_TIMEOUT,
                         reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeout.load())), 0);
    odbc->SetConnectAttr(h, SQL_ATTR_CONNECTION_TIMEOUT,
                         reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(statementTimeoutSeconds.load())), 0);

    std::string text;
    appendAttribute(text, "DSN", info.dataSource);
    appendAttribute(text, "UID", info.user);
    appendAttribute(text, "PWD", info.password);
    // The PostgreSQL driver would otherwise write every exchange, the
    // password's among them, to its own log files; other drivers ignore
    // these. Keepalives let a vanished server surface as an error.
    text += "CommLog=0;Debug=0;KeepaliveTime=10;KeepaliveInterval=5;";
    SQLRETURN rc;
    {
        std::lock_guard<std::mutex> hold(driverConnectLock);
        rc = odbc->DriverConnect(h, nullptr, reinterpret_cast<SQLCHAR*>(&text[0]),
                                 static_cast<SQLSMALLINT>(text.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    }
    // Done before the result is looked at, so the password is zeroed after a failed login as well.
    wipe(text);
    if (!odbcOk(rc)) {
        // The diagnostics belong to the handle and must be read before it is freed.
        OdbcDiagnostics d = odbcDiagnostics(SQL_HANDLE_DBC, h);
        DBLog::error("Cannot connect to the data source %s as user \"%s\": %s", info.dataSource.c_str(),
                     info.user.c_str(), d.text.c_str());
        odbc->FreeHandle(SQL_HANDLE_DBC, h);
        return rc == SQL_SUCCESS_WITH_INFO ? SQL_ERROR : rc;
    }
    // From here disconnect() is responsible for the handle. afterConnect() needs dbc set, and the
    // opened count is matched by the closed count in disconnect().
    dbc = h;
    odbcConnectionOpened();
    linkLost = false;
    failed = false;
    if (afterConnect(info) != 0) {
        disconnect();
        return SQL_ERROR;
    }
    DBLog::trace("Connected to the data source %s as user \"%s\".", info.dataSource.c_str(), info.user.c_str());
    return rc;
}

int DBConnection::afterConnect(const DBConnectInfo& info) {
    const OdbcApi* odbc = odbcApi();
    char name[64] = {0};
    SQLSMALLINT len = 0;
    // If this call fails, name stays empty and the dialect becomes Unknown, which gets no set-up
    // statements and is not an error.
    odbc->GetInfo(dbc, SQL_DBMS_NAME, name, sizeof name, &len);
    if (strcasecmp(name, "SQLite") == 0) {
        kind = DBDialect::SQLite;
    } else if (strcasecmp(name, "PostgreSQL") == 0) {
        kind = DBDialect::PostgreSQL;
    } else {
        kind = DBDialect::Unknown;
    }
    if (kind == DBDialect::SQLite) {
        // The file is made 0600 before the journal mode creates the -wal
        // and -shm files, which SQLite makes with the database file's mode.
        if (secureSQLiteFile() != 0) return -1;
        std::string busy = "PRAGMA busy_timeout = " + std::to_string(kSQLiteBusyMilliseconds);
        if (executeFixed("PRAGMA journal_mode = WAL") != 0 || executeFixed(busy.c_str()) != 0) return -1;
    } else if (kind == DBDialect::PostgreSQL) {
        // The server bounds each statement itself, so the driver need not
        // send a timeout around every statement.
        std::string limit = "SET statement_timeout = " + std::to_string(statementTimeoutSeconds.load() * 1000);
        // The setting is in milliseconds: 60 seconds are sent as 60000.
        if (executeFixed(limit.c_str()) != 0) return -1;
        if (!info.schema.empty()) {
            // Validated as a plain identifier; quoted so that it keeps its case.
            std::string path = "SET search_path TO \"" + info.schema + "\", public";
            // Unqualified names are then looked up in the configured schema first and in public
            // second.
            if (executeFixed(path.c_str()) != 0) return -1;
        }
    }
    return 0;
}

// Asks the connection for the path of its main database, then takes group and other permissions
// off that file and its journal companions. A database without a file gives an empty path and
// passes.
int DBConnection::secureSQLiteFile() {
    const OdbcApi* odbc = odbcApi();
    SQLHSTMT st = SQL_NULL_HSTMT;
    if (!odbcOk(odbc->AllocHandle(SQL_HANDLE_STMT, dbc, &st))) return -1;
    char file[4096] = {0};
    char schema[256] = {0};
    SQLLEN fileInd = 0, schemaInd = 0;
    std::string path;
    SQLRETURN rc = odbc->ExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>("PRAGMA database_list")), SQL_NTS);
    if (odbcOk(rc)) {
        odbc->BindCol(st, 2, SQL_C_CHAR, schema, sizeof schema, &schemaInd);
        odbc->BindCol(st, 3, SQL_C_CHAR, file, sizeof file, &fileInd);
        while (odbcOk(odbc->Fetch(st))) {
            // The indicators hold the text length, or a negative value for NULL, so only a real
            // path is taken.
            if (schemaInd > 0 && strcmp(schema, "main") == 0 && fileInd > 0) path = file;
        }
    } else {
        noteFailure(SQL_HANDLE_STMT, st, rc, "PRAGMA database_list");
    }
    odbc->FreeHandle(SQL_HANDLE_STMT, st);
    if (!odbcOk(rc)) return -1;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::string p = path + suffix;
        struct stat sb;
        // A missing file is no error; the -wal and -shm files often do not exist yet.
        if (path.empty() || lstat(p.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) continue;
        // The mask keeps the group and other bits: 0640 leaves 040 and goes on to chmod, 0600
        // leaves 0 and is skipped.
        if ((sb.st_mode & 077) == 0) continue;
        if (sb.st_uid != geteuid() || chmod(p.c_str(), 0600) != 0) {
            DBLog::error("The database file %s can be read by others and cannot be made private.", p.c_str());
            return -1;
        }
    }
    return 0;
}

// Does nothing when already closed, so connect(), a failed set-up and the destructor can all call
// it. linkLost and failed keep their values until the next successful login.
int DBConnection::disconnect() {
    if (dbc == nullptr) return 0;
    const OdbcApi* odbc = odbcApi();
    // An open transaction is rolled back, not committed, by the disconnect.
    odbc->EndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
    // ODBC refuses to disconnect while a transaction is open, so this follows the rollback, and
    // the handle can be freed only afterwards.
    odbc->Disconnect(dbc);
    odbc->FreeHandle(SQL_HANDLE_DBC, dbc);
    dbc = nullptr;
    kind = DBDialect::Unknown;
    odbcConnectionClosed();
    return 0;
}

// Runs one statement without parameters and discards any rows; returns 0 or the ODBC code. The
// text goes to the trace and error logs, so it must not carry a secret.
int DBConnection::executeFixed(const char* sql) {
    const OdbcApi* odbc = odbcApi();
    if (dbc == nullptr || odbc == nullptr) return SQL_ERROR;
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLRETURN rc = odbc->AllocHandle(SQL_HANDLE_STMT, dbc, &st);
    if (!odbcOk(rc)) {
        // There is no statement handle yet, so the diagnostics come from the connection.
        noteFailure(SQL_HANDLE_DBC, dbc, rc, sql);
        return rc;
    }
    int seconds = statementTimeout();
    if (seconds > 0)
        odbc->SetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(seconds)), 0);
    DBLog::trace("SQL: %s", sql);
    rc = odbc->ExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
    // SQL_NO_DATA means that a statement affected no rows and counts as success.
    if (!odbcOk(rc) && rc != SQL_NO_DATA) noteFailure(SQL_HANDLE_STMT, st, rc, sql);
    odbc->FreeHandle(SQL_HANDLE_STMT, st);
    return odbcOk(rc) || rc == SQL_NO_DATA ? 0 : rc;
}

// Returns 0 for PostgreSQL, where the server enforces the limit set in afterConnect();
// executeFixed() then sets no query timeout.
int DBConnection::statementTimeout() const {
    return kind == DBDialect::PostgreSQL ? 0 : statementTimeoutSeconds.load();
}

// Must run while handle is still allocated. It only raises the flags; a later success does not
// clear them, a new login does.
void DBConnection::noteFailure(short handleType, void* handle, int rc, const char* what) {
    OdbcDiagnostics d = odbcDiagnostics(handleType, handle);
    failed = true;
    if (d.connectionLost) linkLost = true;
    DBLog::error("Database operation failed (%d) on \"%s\": %s", rc, what, d.text.empty() ? "no diagnostics" : d.text.c_str());
}
