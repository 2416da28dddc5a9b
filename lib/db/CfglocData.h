// The configuration database's location record and its reader. The location
// file ("/etc/yorq/cfgloc" unless set otherwise) names the kind of database,
// the ODBC data source, the database user and that user's password, one
// "keyword = value" line each ("kind", "dsn", "user", "password"; "#" starts
// a comment line). It holds a password, so a file that other users can read
// or write is refused. A record is a plain value of its owner; the path
// setting is process-wide and is changed at start-up (or by tests) only.
#ifndef QV_DB_CFGLOC_DATA_H
#define QV_DB_CFGLOC_DATA_H

#include "util/String.h"

struct CfglocData {
    string type;        // "sqlite", "postgresql", ...
    string dataSource;  // the ODBC data source name
    string user;
    string password;  // handed to the database library only: never logged
    ~CfglocData();    // wipes the password
    bool empty() const { return dataSource.empty() && user.empty() && type.empty(); }
};

// The default location file.
#define QV_CFGLOC_PATH "/etc/yorq/cfgloc"

// The location file read when no path is given: QV_CFGLOC_PATH until set.
const char* cfglocPath();
void setCfglocPath(const char* path);

// Fills `out` from the file at `path` (cfglocPath() when null). 0 on success;
// -1 when there is no such file; -2 when it cannot be opened or read, others
// may read or write it, or it is not a regular file; -3 for a line that is not a known "keyword =
// value". Every failure but -1 is logged with the file (and line); `out` is
// changed only on success.
int get_cfglocData(const char* path, CfglocData& out);

#endif
