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

#include <vector>

#include "util/String.h"

class Configuration;
class DBConnection;
class MasterConfigData;

// One line of the configuration held in the database, as written: kind
// "config" for a keyword of the configuration file, else a stanza kind with
// the stanza's name.
struct ConfigRow {
    string kind;
    string stanza;
    string keyword;
    string value;
};

// The database's change row: the stamp every write of configuration data
// raises and the time of that write (0 and 0 before the first).
struct ConfigChange {
    long long stamp = 0;
    long long changeTime = 0;
    bool operator==(const ConfigChange& o) const { return stamp == o.stamp && changeTime == o.changeTime; }
    bool operator!=(const ConfigChange& o) const { return !(*this == o); }
};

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
    // The data source of the last pool set up (initDBConnectionPool), which
    // the calls below without one of their own use; empty before.
    static string dataSource();

    // ---- The configuration held in the database ----------------------
    // Each call opens a connection of its own (openConnection) in a
    // BlockingScope and closes it before it returns. Failures are logged
    // and appended to `errors` where there is one; no value is ever shown.

    // Replaces the whole configuration of the database `dataSource` by
    // `rows` (file order) for cluster `clusterName`, in one transaction:
    // the rows of every cluster go, the cluster's TQV_Cluster row is made
    // when missing, its change row gets the next stamp and the time now.
    // 0, or -1 with nothing changed (a value longer than the column is
    // refused, never cut). With `expectedStamp` >= 0 the write is refused
    // (-2, nothing changed) unless the change row still holds that stamp:
    // rows read, edited and written back lose no write made meanwhile.
    static int writeConfigurationRows(const char* dataSource, const char* clusterName,
                                      const std::vector<ConfigRow>& rows, string& errors,
                                      long long expectedStamp = -1);
    // The same from a configuration read whole: the configuration file's
    // keywords and every stanza of every kind with its own lines, each as
    // written, in file order; the data source is the master file's QuivrDB.
    static int storeConfiguration(const Configuration& config, string& errors);
    // The configuration rows in file order and the change row, read in one
    // transaction so that they belong together. 0, or -1.
    static int readConfigurationRows(const char* dataSource, std::vector<ConfigRow>& rows, ConfigChange& change,
                                     string& errors);
    // The change row alone: 0, or -1 when the database cannot be asked
    // (the caller says so: the library's lines go to the full debug log).
    static int readConfigChange(const char* dataSource, ConfigChange& change);

    // ---- The hosts configured from the database -----------------------
    // Of the cluster whose configuration the database holds (its change
    // row); without one they fail (-1). One row per host: registering it
    // again renews who registered it and when. Deregistering a host that is
    // not registered is no error. 0, or -1.
    static int registerHost(const char* dataSource, const char* host, const char* registeredBy);
    static int deregisterHost(const char* dataSource, const char* host);
    // The registered hosts in name order, appended to `hosts`: 0, or -1.
    static int getRegisteredHostList(const char* dataSource, std::vector<string>& hosts);
    // The same on dataSource(); without a pool set up, 0 and none.
    static int getRegisteredHostList(std::vector<string>& hosts);
    // 0 when the database holds the current schema; negative when it holds
    // none, another version, or cannot be asked.
    static int verifyDBVersion();
};

#endif
