// Test support, compiled into the database test programs only: the ODBC
// driver and data-source files in a private directory of the test process
// (the driver manager is pointed at them through ODBCSYSINI and ODBCINI;
// /etc is never touched), and a fresh, empty database for each test: a new
// SQLite file, or a new schema on the private PostgreSQL server that the
// qvdb_postgres fixture runs (tools/start-postgres.sh).
#ifndef QVRDBAPI_DB_TEST_SUPPORT_H
#define QVRDBAPI_DB_TEST_SUPPORT_H

#include <string>

struct TestDatabase {
    std::string kind;  // "sqlite" or "postgresql"
    std::string dataSource;
    std::string user;
    std::string password;
    std::string schema;  // PostgreSQL: this test's own schema
    std::string database;  // PostgreSQL: a database of its own, when asked for
    std::string file;    // SQLite: the database file
    std::string skip;    // not empty: why this database cannot be had
};

class DBTestEnvironment {
public:
    // The private directory (made on first use, with the ODBC files).
    static const std::string& directory();
    // Loads the driver manager once per process.
    static bool loadLibrary();
    // A fresh database of `kind`, without schema. On PostgreSQL it is a new
    // schema of the shared test database, or with `ownDatabase` a database
    // of its own under a data source of its own (for callers that pick the
    // schema themselves).
    static TestDatabase fresh(const std::string& kind, bool ownDatabase = false);
    // Removes what fresh made.
    static void drop(const TestDatabase& db);
    // Adds (or replaces) a PostgreSQL data source `name` on 127.0.0.1:`port`.
    static void addPostgresSource(const std::string& name, const std::string& port, const std::string& database);
    // Reads a server state directory of start-postgres.sh: false, with the
    // reason in *why, when it has no server.
    static bool readServerState(const std::string& state, std::string* port, std::string* user,
                                std::string* password, std::string* database, std::string* why);
    // Makes the n-th TxObject::fetch from now fail (1: the next one); 0
    // disarms it.
    static void failFetch(int n);
    // Runs a shell command; true when it exits 0.
    static bool run(const std::string& command);
};

#endif
