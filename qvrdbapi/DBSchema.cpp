/*
 * Installs and upgrades the schema by running numbered scripts, each of which builds on the
 * version before it. Both install and upgrade go through runScripts, which differs only in the
 * version it starts after: 0 for a new database, the version found by installedVersion for an
 * older one. The scripts run over the given connection inside a single transaction, which is
 * committed after the last script and rolled back at the first failure.
 */
#include "qvrdbapi/DBSchema.h"

#include <string>

#include "qvrdbapi/DBLog.h"
#include "qvrdbapi/OdbcApi.h"
#include "qvrdbapi/TQV_SchemaVersion.h"
#include "qvrdbapi/TxObject.h"

extern const char* const qvSQLiteSchema[];
extern const char* const qvPostgreSQLSchema[];

// Version 1 is at index 0 of a dialect's table, so the range check must come before the lookup.
const char* DBSchema::script(DBDialect dialect, int version) {
    if (version < 1 || version > CURRENT_VERSION) return nullptr;
    switch (dialect) {
    case DBDialect::SQLite: return qvSQLiteSchema[version - 1];
    case DBDialect::PostgreSQL: return qvPostgreSQLSchema[version - 1];
    case DBDialect::Unknown: break;
    }
    return nullptr;
}

namespace {

// Runs the statements of one script. A statement ends with ";" at a line
// end; "--" lines are comments. 0, or -1 at the first that fails.
int runScript(DBConnection& connection, const char* text) {
    std::string statement;
    const char* p = text;
    while (*p != '\0') {
        const char* end = p;
        while (*end != '\0' && *end != '\n') ++end;
        std::string line(p, end);
        p = *end == '\n' ? end + 1 : end;
        size_t first = line.find_first_not_of(" \t\r");
        // Blank and comment lines are dropped even in the middle of a statement.
        if (first == std::string::npos || line.compare(first, 2, "--") == 0) continue;
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
        statement += line;
        // Only a ";" at the end of a line closes a statement, so one inside a line does not split
        // it. Otherwise the line break is put back to keep the words of adjoining lines apart.
        if (statement.back() != ';') {
            statement += '\n';
            continue;
        }
        statement.pop_back();
        if (connection.executeFixed(statement.c_str()) != 0) return -1;
        statement.clear();
    }
    return 0;
}

}  // namespace

// The scripts after version `from`, in one transaction.
int DBSchema::runScripts(DBConnection& connection, int from, int to, const char* what) {
    if (to < 1 || to > CURRENT_VERSION) {
        DBLog::error("There is no schema version %d.", to);
        return -1;
    }
    // Asking for script 1 tests whether the dialect has scripts at all; with the check of `to`
    // above, it keeps null from reaching runScript, which reads its text unchecked.
    if (script(connection.dialect(), 1) == nullptr || !connection.connected()) {
        DBLog::error("No schema for this database: it is neither SQLite nor PostgreSQL.");
        return -1;
    }
    TxObject tx(&connection);
    if (tx.setAutoCommit(false) != 0) return -1;
    // From 0 to 2 this runs scripts 1 and 2; from 1 to 2 only script 2.
    for (int version = from + 1; version <= to; version++) {
        if (runScript(connection, script(connection.dialect(), version)) != 0) {
            DBLog::error("The schema could not be %s; nothing of it was kept.", what);
            tx.rollback();
            return -1;
        }
    }
    if (tx.commit() != 0) return -1;
    DBLog::trace("Schema version %d %s.", to, what);
    return 0;
}

int DBSchema::install(DBConnection& connection, int version) {
    return runScripts(connection, 0, version, "installed");
}

int DBSchema::upgrade(DBConnection& connection) {
    int version = installedVersion(connection);
    if (version == CURRENT_VERSION) return 0;
    // Also catches the -1 that installedVersion gives when no version could be read, so such a
    // database is not taken for version 0 and installed over.
    if (version < 1 || version > CURRENT_VERSION) {
        DBLog::error("The database holds schema version %d, which cannot be upgraded to %d.", version,
                     CURRENT_VERSION);
        return -1;
    }
    return runScripts(connection, version, CURRENT_VERSION, "upgraded");
}

int DBSchema::installedVersion(DBConnection& connection) {
    TxObject tx(&connection);
    TQV_SchemaVersion row;
    row._columns = TQV_SchemaVersion::ALL_COLUMNS;
    DBSelection none;
    // Highest version first, so the row read is the newest if the table holds several.
    none.orderBy("version", true);
    if (tx.query(row, none, true) != DB_SUCCESS) return -1;
    return row.version;
}
