// The database schema: the SQL scripts for SQLite and PostgreSQL (built into
// the library from schema/*.sql), their installation, and the version check
// that the daemons make before they read a configuration. The schema is
// installed only by an explicit step, never by connecting.
#ifndef QVRDBAPI_DB_SCHEMA_H
#define QVRDBAPI_DB_SCHEMA_H

#include "qvrdbapi/DBConnection.h"

class DBSchema {
public:
    // The version the scripts install (the row of TQV_SchemaVersion).
    static constexpr int CURRENT_VERSION = 1;

    // The script for a dialect; null for an unknown one.
    static const char* script(DBDialect dialect);
    // Runs the script of the connection's dialect in one transaction: all of
    // it or nothing. 0, or -1 with the failure logged.
    static int install(DBConnection& connection);
    // The version the database holds; -1 when it has none that can be read
    // (no version table, or no row in it).
    static int installedVersion(DBConnection& connection);
};

#endif
