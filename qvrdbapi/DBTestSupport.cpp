/*
 * Prepares ODBC configuration and databases for tests. The first call of directory() makes a
 * temporary directory, writes the driver and data source files and sets the environment variables,
 * and an exit handler removes it all. Calls to fresh and drop then bracket a test: fresh reports a
 * database it cannot provide through `skip`, and drop does nothing for such a one. A separate
 * atomic countdown lets a test make a chosen fetch fail.
 */
#include "DBTestSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "qvrdbapi/DBConnection.h"
#include "qvrdbapi/DBLibrary.h"

namespace {

// Guards both the map and the rewriting of odbc.ini from it.
std::mutex sourcesLock;
std::map<std::string, std::string> sources;  // data source name -> its lines

// A missing or unreadable file gives "", which readServerState relies on.
std::string readLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Rewrites the whole file, so replacing a source leaves no old entry. Callers hold sourcesLock.
// The directory is a parameter because the first call comes while directory() is still
// initialising its static, which must not be entered again.
void writeSources(const std::string& dir) {
    std::ofstream out(dir + "/odbc.ini", std::ios::trunc);
    for (const auto& s : sources) out << "[" << s.first << "]\n" << s.second << "\n";
}

void removeDirectory() {
    std::error_code ignored;
    // The error_code form reports failure without throwing from the exit handler.
    std::filesystem::remove_all(DBTestEnvironment::directory(), ignored);
}

}  // namespace

const std::string& DBTestEnvironment::directory() {
    static std::string dir = [] {
        char templ[] = "/tmp/qvdbtest.XXXXXX";
        std::string d = mkdtemp(templ);
        // Traversable, so that a test user (root runs) can reach its files.
        chmod(d.c_str(), 0711);
        std::ofstream inst(d + "/odbcinst.ini");
        inst << "[QvSQLite]\nDriver=" << QV_SQLITE_ODBC_DRIVER << "\n\n"
             << "[QvPostgreSQL]\nDriver=" << QV_POSTGRESQL_ODBC_DRIVER << "\n";
        inst.close();
        {
            std::lock_guard<std::mutex> hold(sourcesLock);
            sources["qvlite"] = "Driver=QvSQLite\nDatabase=" + d + "/lite/qv.db\n";
            // SQLite creates a missing database file but not the directory it lies in.
            mkdir((d + "/lite").c_str(), 0700);
            writeSources(d);
        }
        setenv("ODBCSYSINI", d.c_str(), 1);
        setenv("ODBCINI", (d + "/odbc.ini").c_str(), 1);
        return d;
    }();
    // Registered after `dir` is made, so it runs before `dir` is destroyed.
    static bool cleanedAtExit = atexit(removeDirectory) == 0;
    (void)cleanedAtExit;
    return dir;
}

bool DBTestEnvironment::loadLibrary() {
    // The environment variables must be set before the driver manager is loaded. The result of the
    // first attempt is kept, so a failed load is not retried.
    directory();
    static bool loaded = DBLibrary::init("libodbc.so") == 0;
    return loaded;
}

void DBTestEnvironment::addPostgresSource(const std::string& name, const std::string& port,
                                          const std::string& database) {
    // Called before locking: its first run takes sourcesLock itself, and the mutex is not
    // recursive.
    const std::string& d = directory();
    std::lock_guard<std::mutex> hold(sourcesLock);
    sources[name] = "Driver=QvPostgreSQL\nServername=127.0.0.1\nPort=" + port + "\nDatabase=" + database + "\n";
    writeSources(d);
}

bool DBTestEnvironment::readServerState(const std::string& state, std::string* port, std::string* user,
                                        std::string* password, std::string* database, std::string* why) {
    // The reason recorded in this file takes precedence over whatever the other files hold.
    std::string unavailable = readLine(state + "/unavailable");
    if (!unavailable.empty()) {
        *why = "PostgreSQL server not available: " + unavailable;
        return false;
    }
    *port = readLine(state + "/port");
    *user = readLine(state + "/user");
    *password = readLine(state + "/password");
    *database = readLine(state + "/database");
    if (port->empty()) {
        *why = "no PostgreSQL server was started in " + state + " (run the tests through ctest)";
        return false;
    }
    return true;
}

TestDatabase DBTestEnvironment::fresh(const std::string& kind, bool ownDatabase) {
    TestDatabase db;
    db.kind = kind;
    if (!loadLibrary()) {
        db.skip = "the ODBC driver manager cannot be loaded";
        return db;
    }
    static int counter = 0;
    // Counts SQLite calls too; with the process id it makes names unique among processes sharing
    // the server. In process 4242 the third call gives "qvt_4242_3", which needs no quoting in
    // SQL.
    ++counter;
    if (kind == "sqlite") {
        db.dataSource = "qvlite";
        db.file = directory() + "/lite/qv.db";
        // Each SQLite database of the process uses this one path, so a new one replaces the one
        // before. The write-ahead log and shared-memory files belong to the old content and must
        // go with it.
        for (const char* suffix : {"", "-wal", "-shm"}) unlink((db.file + suffix).c_str());
        return db;
    }
    std::string port, database;
    // The reason for a failure lands directly in `skip`.
    if (!readServerState(QV_DB_TEST_STATE, &port, &db.user, &db.password, &database, &db.skip)) return db;
    addPostgresSource("qvpg", port, database);
    std::string name = "qvt_" + std::to_string(getpid()) + "_" + std::to_string(counter);
    DBConnectInfo info;
    info.dataSource = "qvpg";
    info.user = db.user;
    info.password = db.password;
    DBConnection c(info);
    if (c.connect() >= 2) {
        db.skip = "cannot connect to the test server";
        return db;
    }
    if (ownDatabase) {
        db.database = name;
        db.dataSource = "qvpg_" + name;
        // The new source is written before the database exists; it is only used once the caller
        // connects.
        addPostgresSource(db.dataSource, port, name);
        if (c.executeFixed(("CREATE DATABASE " + name).c_str()) != 0) db.skip = "cannot make a database on the test server";
    } else {
        db.dataSource = "qvpg";
        db.schema = name;
        if (c.executeFixed(("CREATE SCHEMA " + name).c_str()) != 0) db.skip = "cannot make a schema on the test server";
    }
    return db;
}

void DBTestEnvironment::drop(const TestDatabase& db) {
    if (!db.skip.empty()) return;
    if (db.kind == "sqlite") {
        for (const char* suffix : {"", "-wal", "-shm"}) unlink((db.file + suffix).c_str());
        return;
    }
    // From the shared database: a database is not dropped from inside.
    DBConnectInfo info;
    info.dataSource = "qvpg";
    info.user = db.user;
    info.password = db.password;
    DBConnection c(info);
    if (c.connect() >= 2) return;
    // A filled `database` means fresh was called with `ownDatabase`; otherwise the schema goes,
    // and CASCADE takes the tables in it along.
    if (!db.database.empty()) {
        c.executeFixed(("DROP DATABASE IF EXISTS " + db.database).c_str());
    } else {
        c.executeFixed(("DROP SCHEMA IF EXISTS " + db.schema + " CASCADE").c_str());
    }
}

bool DBTestEnvironment::run(const std::string& command) {
    int status = system(command.c_str());
    // A command ended by a signal has no exit code and counts as failed, as does one that could
    // not be started.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {
std::atomic<int> fetchesBeforeFault{0};  // 0: disarmed
}  // namespace

void DBTestEnvironment::failFetch(int n) { fetchesBeforeFault.store(n > 0 ? n : 0); }

// The library's test fault hook (TxObject::fetch): 1 fails this fetch.
extern "C" int qvdb_test_fetch_fault() {
    // After failFetch(3) the calls see 3, 2 and 1, and only the last returns 1, leaving 0, so the
    // fault fires once. A failed exchange reloads `left`, so threads fetching at the same time
    // each take a different count.
    int left = fetchesBeforeFault.load();
    while (left > 0 && !fetchesBeforeFault.compare_exchange_weak(left, left - 1)) {
    }
    return left == 1 ? 1 : 0;
}
