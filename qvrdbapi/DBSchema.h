// The database schema: the SQL scripts for SQLite and PostgreSQL (built into
// the library from schema/*.sql, one per version), their installation, the
// upgrade of an older database, and the version check that the daemons make
// before they read a configuration. The schema is installed or upgraded
// only by an explicit step, never by connecting.
#ifndef QVRDBAPI_DB_SCHEMA_H
#define QVRDBAPI_DB_SCHEMA_H

#include "qvrdbapi/DBConnection.h"

class DBSchema {
public:
    // The version the scripts install (the row of TQV_SchemaVersion).
    static constexpr int CURRENT_VERSION = 2;

    // The script of a dialect that makes `version` out of the version
    // before it (version 1 out of nothing); null for an unknown one.
    static const char* script(DBDialect dialect, int version);
    // Runs the scripts of the connection's dialect up to `version` in one
    // transaction: all of it or nothing. 0, or -1 with the failure logged.
    static int install(DBConnection& connection, int version = CURRENT_VERSION);
    // Takes a database of an older version to the current one in one
    // transaction, keeping its rows: 0 (also when it is current already),
    // or -1 with the failure logged (no schema, a newer or unknown version,
    // a failed script; nothing changed).
    static int upgrade(DBConnection& connection);
    // The version the database holds; -1 when it has none that can be read
    // (no version table, or no row in it).
    static int installedVersion(DBConnection& connection);

private:
    static int runScripts(DBConnection& connection, int from, int to, const char* what);
};

#endif
