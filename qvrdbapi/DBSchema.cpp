#include "qvrdbapi/DBSchema.h"

#include <string>

#include "qvrdbapi/DBLog.h"
#include "qvrdbapi/OdbcApi.h"
#include "qvrdbapi/TQV_SchemaVersion.h"
#include "qvrdbapi/TxObject.h"

extern const char* const qvSQLiteSchema;
extern const char* const qvPostgreSQLSchema;

const char* DBSchema::script(DBDialect dialect) {
    switch (dialect) {
    case DBDialect::SQLite: return qvSQLiteSchema;
    case DBDialect::PostgreSQL: return qvPostgreSQLSchema;
    case DBDialect::Unknown: break;
    }
    return nullptr;
}

int DBSchema::install(DBConnection& connection) {
    const char* text = script(connection.dialect());
    if (text == nullptr || !connection.connected()) {
        DBLog::error("No schema for this database: it is neither SQLite nor PostgreSQL.");
        return -1;
    }
    TxObject tx(&connection);
    if (tx.setAutoCommit(false) != 0) return -1;
    // A statement ends with ";" at a line end; "--" lines are comments.
    std::string statement;
    const char* p = text;
    while (*p != '\0') {
        const char* end = p;
        while (*end != '\0' && *end != '\n') ++end;
        std::string line(p, end);
        p = *end == '\n' ? end + 1 : end;
        size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line.compare(first, 2, "--") == 0) continue;
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
        statement += line;
        if (statement.back() != ';') {
            statement += '\n';
            continue;
        }
        statement.pop_back();
        if (connection.executeFixed(statement.c_str()) != 0) {
            DBLog::error("The schema could not be installed; nothing of it was kept.");
            tx.rollback();
            return -1;
        }
        statement.clear();
    }
    if (tx.commit() != 0) return -1;
    DBLog::trace("Installed schema version %d.", CURRENT_VERSION);
    return 0;
}

int DBSchema::installedVersion(DBConnection& connection) {
    TxObject tx(&connection);
    TQV_SchemaVersion row;
    row._columns = TQV_SchemaVersion::ALL_COLUMNS;
    DBSelection none;
    none.orderBy("version", true);
    if (tx.query(row, none, true) != DB_SUCCESS) return -1;
    return row.version;
}
