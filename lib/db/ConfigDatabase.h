// The framework's database calls, which QvConfig forwards to: the process's
// connection pool on the configuration's ODBC data source, the local
// cluster's id, and the schema version check. Data source: the master
// file's QuivrDB value as the caller passes it ("none" or empty: no
// database); user and password: the location file (CfglocData), which may
// be absent for a database that needs none. Connections are opened as the
// database user. Called by the daemon's configuration thread; the pool
// itself may then be used from any thread.
#ifndef QV_DB_CONFIG_DATABASE_H
#define QV_DB_CONFIG_DATABASE_H

#include <functional>
#include <vector>

#include "util/String.h"

class DBConnection;
class MasterConfigData;

class ConfigDatabase {
public:
    // The same on the master file's data: false unless it names a database
    // (its QuivrDB value, flag SOURCE_IS_DB).
    static bool initDBConnectionPool(const MasterConfigData& master, int minimum, int maximum);
    // Loads the ODBC driver manager, reads the location file and sets the
    // pool up with `minimum` to `maximum` connections. True when the pool
    // has a connection to lend. Run again (reconfiguration), a pool on the
    // same data is kept.
    static bool initDBConnectionPool(const char* odbcStanza, int minimum, int maximum);
    static void terminateDBConnectionPool();
    // The id of cluster `clusterName` in table TQV_Cluster, or -1 (no pool,
    // no such cluster, or a failure).
    static int getDBClusterID(const char* clusterName);
    // Makes the calling thread act as the database user, as every
    // connection to the database is opened: that user's uid when the name
    // is not empty and the user exists here, else the real uid. Undone by
    // one switchBack, whatever the result. 0 on success.
    static int switchToDatabaseUser(const char* user);
    static int switchBack();
    // A new connection of the caller's own to `dataSource` as the location
    // file's user (its password, the user as schema when it is a valid
    // identifier), opened as that user (switchToDatabaseUser, for the
    // calling thread alone); null on failure. The calling thread gives up
    // the global control lock while the login runs.
    static DBConnection* openConnection(const char* dataSource);
    // The hosts the configuration database registers for the cluster,
    // appended to `hosts`: 0, or -1 when they cannot be read. The host
    // table comes with the database's configuration source; until then the
    // list is what an installed source gives, and without one it is empty
    // (logged as not built).
    static int getRegisteredHostList(std::vector<string>& hosts);
    typedef std::function<int(std::vector<string>&)> HostListSource;
    // Installs the source of getRegisteredHostList (an empty one removes
    // it). Set before the daemons' threads ask.
    static void setRegisteredHostSource(HostListSource source);
    // 0 when the database holds the current schema; negative when it holds
    // none, another version, or cannot be asked.
    static int verifyDBVersion();
};

#endif
