/*
 * Stores and reads the configuration, its change stamp and the registered hosts in a database
 * reached through the ODBC library. Cluster ids and the schema version are looked up over a shared
 * pool, which initDBConnectionPool has to fill first; the other calls open a connection of their
 * own and close it on return. Both ways load the library, take the login from the location file
 * and connect under the database user's uid. A write replaces all rows in one transaction and
 * raises the stamp by one, by which a writer can tell that another came before it.
 */
#include "db/ConfigDatabase.h"

#include <unistd.h>

#include <ctime>
#include <memory>
#include <mutex>

#include "config/MasterConfigData.h"
#include "db/CfglocData.h"
#include "qvrdbapi/DBConnection.h"
#include "qvrdbapi/DBConnectionPool.h"
#include "qvrdbapi/DBLibrary.h"
#include "qvrdbapi/DBLog.h"
#include "qvrdbapi/DBSchema.h"
#include "qvrdbapi/TQV_Cluster.h"
#include "qvrdbapi/TQV_ConfigChange.h"
#include "qvrdbapi/TQV_ConfigValue.h"
#include "qvrdbapi/TQV_RegisteredHost.h"
#include "qvrdbapi/TxObject.h"
#include "thread/BlockingScope.h"
#include "util/Dprintf.h"
#include "util/EffectiveIdentity.h"
#include "util/TextFunctions.h"
#include "util/UserLookup.h"

namespace {

std::mutex stateLock;  // guards libraryHeld and poolSource
bool libraryHeld = false;
string poolSource;

// Set while a call of this thread says itself what a failure means, so
// that the library's own lines go to the full debug log only.
thread_local bool callerReports = false;

// The database library's messages in the framework's log: failures always,
// traces under D_FULLDEBUG.
void toLog(int level, const char* text) {
    // An error goes to D_ALWAYS unless this thread is inside a CallerReports scope; anything else
    // is written only under D_FULLDEBUG.
    dprintfx(level == DB_LOG_ERROR && !callerReports ? D_ALWAYS : D_FULLDEBUG, "%s\n", text);
}

// Being tied to a scope, the flag is reset on every return path. The destructor sets it to false
// and restores no earlier value, so an inner object would end the effect of an outer one.
struct CallerReports {
    CallerReports() { callerReports = true; }
    ~CallerReports() { callerReports = false; }
};

// Loads the driver manager once, with the library's log in ours.
bool holdLibrary() {
    // The hook and the trace level are set on every call, ahead of the early return. A failing
    // init is then already logged through the hook, and a changed debug level is taken up by the
    // next call.
    DBLog::setHook(toLog);
    dbtrace_config(dprintf_enabled(D_FULLDEBUG) ? 1 : 0);
    std::lock_guard<std::mutex> hold(stateLock);
    if (libraryHeld) return true;
    // The lock is held across the load, so two threads cannot both do it. The flag is set only
    // after success, which lets a later call try again after a failure.
    if (DBLibrary::init("libodbc.so") != 0) {
        dprintfx(D_ALWAYS,
                 "%1$s: 2599-999 Failed to open %2$s. Check that the ODBC library package is installed "
                 "and retry.\n",
                 dprintf_command(), "libodbc.so");
        return false;
    }
    libraryHeld = true;
    return true;
}

}  // namespace

// The database user's uid when the user exists here, else the real uid: the
// files a driver makes then belong to that user.
int ConfigDatabase::switchToDatabaseUser(const char* user) {
    // A null, empty or unknown name, and a negative uid, all end in the real uid. The result is
    // that of setEuid, where callers take 0 as success.
    int uid = -1, gid = -1;
    if (user == nullptr || *user == '\0' || qv_getUserID(user, uid, gid) != 0 || uid < 0)
        uid = static_cast<int>(getuid());
    return EffectiveIdentity::setEuid(uid);
}

int ConfigDatabase::switchBack() { return EffectiveIdentity::unsetEuid(); }

// Returns a connected object that the caller has to delete, or null when the library, the location
// file or the login fails.
DBConnection* ConfigDatabase::openConnection(const char* dataSource) {
    if (!holdLibrary()) return nullptr;
    CfglocData location;
    // Only -2 and -3 stop here. A missing file gives -1, and the connection is then tried with an
    // empty user and password.
    if (get_cfglocData(nullptr, location) < -1) return nullptr;  // refused or malformed: logged
    const char* user = location.user.c_str();
    // The user's own schema first (PostgreSQL), as the pool's connections.
    const char* schema = dbValidIdentifier(user) ? user : "";
    dprintfx(D_FULLDEBUG, "%s: create a db(%s) connection with db=%s, user=%s, schema=%s\n", __PRETTY_FUNCTION__,
             location.type.c_str(), dataSource, user, schema);
    // The connection object below is made without arguments, so the data source and the login have
    // to be set before it.
    if (DBConnection::setDBinfo(dataSource, user, location.password.c_str(), schema) != 0) return nullptr;
    BlockingScope blocking;  // the login may take its full timeout
    DBConnection* connection = nullptr;
    // The files a driver makes (a SQLite database) belong to the database
    // user, whoever runs the daemon.
    if (switchToDatabaseUser(user) == 0) {
        connection = new DBConnection();
        if (connection->connect() >= DBConnection::CONNECT_FAILED) {
            delete connection;
            connection = nullptr;
        }
    }
    // There is no return between the switch and this line, so the identity is restored whether the
    // switch or the connection succeeded or not.
    switchBack();
    if (connection != nullptr)
        dprintfx(D_FULLDEBUG, "%s: A new db connection has been established.\n", __PRETTY_FUNCTION__);
    return connection;
}

// The data source counts only if the master configuration says that its source is a database;
// otherwise nothing is opened, even when a name is given.
bool ConfigDatabase::initDBConnectionPool(const MasterConfigData& master, int minimum, int maximum) {
    if ((master._flags & MasterConfigData::SOURCE_IS_DB) == 0) return false;
    return initDBConnectionPool(master.odbc_stanza.c_str(), minimum, maximum);
}

bool ConfigDatabase::initDBConnectionPool(const char* odbcStanza, int minimum, int maximum) {
    // No name and the word none, in upper or lower case, both mean that no database is used. The
    // result is false as for a failure; only the log tells the two apart.
    if (odbcStanza == nullptr || *odbcStanza == '\0' || strcasecmpx(odbcStanza, "none") == 0) {
        dprintfx(D_FULLDEBUG, "%s: No database is configured.\n", __PRETTY_FUNCTION__);
        return false;
    }
    if (!holdLibrary()) return false;
    CfglocData location;
    int rc = get_cfglocData(nullptr, location);
    if (rc < -1) return false;  // refused or malformed: logged by the reader
    if (rc == -1)
        dprintfx(D_FULLDEBUG, "%s: No database location file %s; connecting without user or password.\n",
                 __PRETTY_FUNCTION__, cfglocPath());
    // As the daemons' own connections do, the user's schema comes first
    // (PostgreSQL); a user name that is no plain identifier keeps the
    // server's default.
    const char* user = location.user.c_str();
    const char* schema = dbValidIdentifier(user) ? user : "";
    dprintfx(D_FULLDEBUG, "%s: connection pool on db=%s, user=%s, schema=%s, %d to %d connections.\n",
             __PRETTY_FUNCTION__, odbcStanza, user, schema, minimum, maximum);
    {
        std::lock_guard<std::mutex> hold(stateLock);
        // Noted before the pool is opened, so dataSource() names the configured source even when
        // the pool fails. The host list needs just the name, since it opens a connection of its
        // own.
        poolSource = odbcStanza;
    }
    DBConnectionPool* pool = DBConnectionPool::Instance();
    BlockingScope blocking;  // the connections are opened now
    // The two switching functions are handed over as callbacks, so that the pool can open its
    // connections under the same uid as openConnection does.
    if (pool->init(odbcStanza, user, location.password.c_str(), schema, minimum, maximum, switchToDatabaseUser,
                   switchBack) != 0)
        return false;
    // A successful init is not taken as proof of a usable connection; at least one has to be
    // available.
    if (pool->availableCount() < 1) {
        dprintfx(D_ALWAYS, "%s: Cannot connect to the database %s.\n", __PRETTY_FUNCTION__, odbcStanza);
        return false;
    }
    return true;
}

void ConfigDatabase::terminateDBConnectionPool() {
    // The pool ends before the library is released, because its connections work through that
    // library. Clearing the flag makes the next initDBConnectionPool load the library again.
    DBConnectionPool::Instance()->terminate();
    std::lock_guard<std::mutex> hold(stateLock);
    poolSource = "";
    if (libraryHeld) {
        DBLibrary::release();
        libraryHeld = false;
    }
}

// Returns the id, or -1 both for an unknown cluster and for a failure.
int ConfigDatabase::getDBClusterID(const char* clusterName) {
    if (clusterName == nullptr || *clusterName == '\0') return -1;
    // The pool may wait for a free connection and the server for its
    // answer: the other controlled threads run meanwhile.
    BlockingScope blocking;
    TxObject tx(DBConnectionPool::Instance());
    if (tx.getConnection() == nullptr) {
        dprintfx(D_ALWAYS, "%s: Could not get connection from the connection pool!\n", __PRETTY_FUNCTION__);
        return -1;
    }
    TQV_Cluster row;
    row._columns = TQV_Cluster::ID_COLUMN;
    DBSelection named;
    named.equal("cluster_name", clusterName);
    int rc = tx.query(row, named, true);
    if (rc != DB_SUCCESS) {
        // A missing cluster is an ordinary answer and goes to the debug log only; other results
        // are failures and are logged always.
        dprintfx(rc == DB_NO_DATA ? D_FULLDEBUG : D_ALWAYS, "%s: No cluster %s in table TQV_Cluster (%d).\n",
                 __PRETTY_FUNCTION__, clusterName, rc);
        return -1;
    }
    tx.close(row);
    return row.clusterID;
}

int ConfigDatabase::verifyDBVersion() {
    BlockingScope blocking;
    TxObject tx(DBConnectionPool::Instance());
    if (tx.getConnection() == nullptr) {
        dprintfx(D_ALWAYS, "%s: Could not get connection from the connection pool!\n", __PRETTY_FUNCTION__);
        return -1;
    }
    int version = DBSchema::installedVersion(*tx.getConnection());
    // The versions have to be equal: a newer schema is refused just as an older one is.
    if (version != DBSchema::CURRENT_VERSION) {
        dprintfx(D_FULLDEBUG, "%s: the database holds schema version %d; this program needs %d.\n",
                 __PRETTY_FUNCTION__, version, DBSchema::CURRENT_VERSION);
        return -1;
    }
    return 0;
}

// Returns a copy made under the lock, so the caller's name stays valid when the pool is
// terminated.
string ConfigDatabase::dataSource() {
    std::lock_guard<std::mutex> hold(stateLock);
    return poolSource;
}

namespace {

// A failure, in the log and in `errors` (when there are any).
void note(string* errors, const char* dataSource, const string& what) {
    string line;
    line.sprintf("data source %s: %s\n", dataSource ? dataSource : "", what.c_str());
    if (errors) *errors += line;
    dprintfx(D_ALWAYS, "%s", line.c_str());
}

// A connection of the call's own, closed when the call returns; null, with
// the failure noted unless `quiet`, when none can be had.
struct OwnConnection {
    // A null or empty data source counts as a failed connection without any attempt to open one.
    OwnConnection(const char* dataSource, string* errors, bool quiet = false)
        : connection(dataSource && *dataSource ? ConfigDatabase::openConnection(dataSource) : nullptr) {
        if (!connection && !quiet) note(errors, dataSource, "cannot connect to the database");
    }
    std::unique_ptr<DBConnection> connection;
};

// The change row (the newest, should a failed write have left two): 0,
// DB_NO_DATA without one, else a failure.
int newestChange(TxObject& tx, TQV_ConfigChange& change) {
    // With the highest stamp sorted first, the first row is the newest. The statement is closed
    // whatever the result, because the caller may use the same row object for its next statement.
    change._columns = TQV_ConfigChange::ALL_COLUMNS;
    DBSelection newest;
    newest.orderBy("stamp", true);
    int rc = tx.query(change, newest, true);
    tx.close(change);
    return rc;
}

// The cluster whose configuration the database holds: the one change row.
// 0 and its id, DB_NO_DATA without one, else a failure.
int heldCluster(TxObject& tx, int& id) {
    TQV_ConfigChange change;
    int rc = newestChange(tx, change);
    if (rc == DB_SUCCESS) id = change.clusterID;
    return rc;
}

// The id of the cluster named `name`, made (the highest id + 1) when
// missing. 0, or a failure.
int clusterIdOf(TxObject& tx, const char* name, int& id) {
    // One row object serves both queries, so the first is closed before the second starts. Only
    // DB_NO_DATA leads on to making a cluster; any other failure is returned as it is.
    TQV_Cluster row;
    row._columns = TQV_Cluster::ID_COLUMN;
    DBSelection named;
    named.equal("cluster_name", name);
    int rc = tx.query(row, named, true);
    tx.close(row);
    if (rc == DB_SUCCESS) {
        id = row.clusterID;
        return 0;
    }
    if (rc != DB_NO_DATA) return rc;
    DBSelection highest;
    highest.orderBy("clusterID", true);
    rc = tx.query(row, highest, true);
    tx.close(row);
    if (rc != DB_SUCCESS && rc != DB_NO_DATA) return rc;
    // If the highest id is 4, the new cluster gets 5; in an empty table it gets 1. The caller
    // already holds the writers' lock, so two writers do not pick the same number.
    id = rc == DB_SUCCESS ? row.clusterID + 1 : 1;
    TQV_Cluster made;
    made._columns = TQV_Cluster::ALL_COLUMNS;
    made.clusterID = id;
    made.set_cluster_name(name);
    return tx.insert(made);
}

bool fits(const string& text, size_t bytes) { return (size_t)text.length() <= bytes; }

}  // namespace

// Returns 0 when stored, -2 when the stamp is not the expected one, and -1 for any other failure.
// A negative expectedStamp turns the comparison off.
int ConfigDatabase::writeConfigurationRows(const char* dataSource, const char* clusterName,
                                           const std::vector<ConfigRow>& rows, string& errors,
                                           long long expectedStamp) {
    if (clusterName == nullptr || *clusterName == '\0' || !fits(clusterName, 256)) {
        note(&errors, dataSource, "the configuration names no cluster (CLUSTER_NAME) of at most 256 bytes");
        return -1;
    }
    // All rows are checked before a connection is opened, so one oversized text refuses the whole
    // configuration while the database is still untouched.
    for (const ConfigRow& row : rows) {
        if (!fits(row.kind, 32) || !fits(row.stanza, 256) || !fits(row.keyword, 256) ||
            !fits(row.value, TQV_ConfigValue::VALUE_BYTES)) {
            string what;
            what.sprintf("stanza %s %s, keyword %s: longer than the database holds (%d bytes a value, 256 a "
                         "name); nothing was stored",
                         row.kind.c_str(), row.stanza.c_str(), row.keyword.c_str(), (int)TQV_ConfigValue::VALUE_BYTES);
            note(&errors, dataSource, what);
            return -1;
        }
    }
    BlockingScope blocking;
    // Declared before tx, so that tx, which works on this connection, is destroyed first. The
    // other functions keep the same order.
    OwnConnection own(dataSource, &errors);
    if (!own.connection) return -1;
    DBConnection& connection = *own.connection;
    TxObject tx(&connection);
    // With automatic commits off, the deletes, the new stamp and the new rows take effect together
    // at the commit, or not at all.
    if (tx.setAutoCommit(false) != 0) {
        note(&errors, dataSource, "cannot start a transaction");
        return -1;
    }
    // Writers take their turns on the change row, so that every write
    // gets a stamp of its own (SQLite: the first write locks the file).
    int rc = 0;
    if (connection.dialect() == DBDialect::PostgreSQL)
        rc = connection.executeFixed("LOCK TABLE TQV_ConfigChange IN SHARE ROW EXCLUSIVE MODE");
    TQV_ConfigValue value;
    if (rc == 0) {
        // The empty selection takes every row, of whichever cluster, as the database holds one
        // configuration. On the first write there is nothing to delete, which is no failure.
        rc = tx.del(value, DBSelection());
        if (rc == DB_NO_DATA) rc = 0;
    }
    int cluster = 0;
    if (rc == 0) rc = clusterIdOf(tx, clusterName, cluster);
    TQV_ConfigChange change;
    if (rc == 0) {
        rc = newestChange(tx, change);
        // Without a change row the stamp counts as 0. If the database holds 7 and the caller
        // expects 7, the write goes on and stores 8; if the caller expects 6, the rollback also
        // brings back the rows deleted above.
        long long stamp = rc == DB_SUCCESS ? change.stamp : 0;
        if ((rc == DB_SUCCESS || rc == DB_NO_DATA) && expectedStamp >= 0 && stamp != expectedStamp) {
            tx.rollback();
            note(&errors, dataSource, "the configuration was changed meanwhile; nothing was stored");
            return -2;
        }
        if (rc == DB_SUCCESS || rc == DB_NO_DATA) {
            // Removes every change row, including a second one left behind, so that the insert
            // below leaves exactly one.
            rc = tx.del(change, DBSelection());
            if (rc == DB_NO_DATA) rc = 0;
        }
        change.clusterID = cluster;
        change.stamp = stamp + 1;
        change.change_time = (long long)time(nullptr);
        if (rc == 0) rc = tx.insert(change);
    }
    value._columns = TQV_ConfigValue::ALL_COLUMNS;
    // The first row gets file_order 1, the next 2 and so on. Reading sorts by this number, which
    // keeps the order of the vector. The first failed insert ends the loop.
    for (size_t i = 0; rc == 0 && i < rows.size(); i++) {
        value.clusterID = cluster;
        value.file_order = (int)i + 1;
        value.set_kind(rows[i].kind.c_str());
        value.set_stanza_name(rows[i].stanza.c_str());
        value.set_keyword(rows[i].keyword.c_str());
        value.set_value(rows[i].value.c_str());
        rc = tx.insert(value);
    }
    // A failing commit takes the same way out as a failing insert: rollback, a note and -1.
    if (rc == 0) rc = tx.commit();
    if (rc != 0) {
        tx.rollback();
        note(&errors, dataSource, "the configuration could not be stored; the database holds the one before");
        return -1;
    }
    dprintfx(D_FULLDEBUG, "%s: stored %d configuration rows of cluster %s in %s, stamp %lld.\n", __PRETTY_FUNCTION__,
             (int)rows.size(), clusterName, dataSource, (long long)change.stamp);
    return 0;
}

int ConfigDatabase::readConfigurationRows(const char* dataSource, std::vector<ConfigRow>& rows, ConfigChange& change,
                                          string& errors) {
    BlockingScope blocking;
    OwnConnection own(dataSource, &errors);
    if (!own.connection) return -1;
    DBConnection& connection = *own.connection;
    TxObject tx(&connection);
    // One view of the database for both reads.
    int rc = tx.setAutoCommit(false);
    // PostgreSQL by default gives each statement a view of its own, so a write committed between
    // the two reads could pair the old stamp with new rows. The level has to be set before the
    // first query of the transaction.
    if (rc == 0 && connection.dialect() == DBDialect::PostgreSQL)
        rc = connection.executeFixed("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
    TQV_ConfigChange row;
    if (rc == 0) {
        rc = newestChange(tx, row);
        // The change row decides whether there is a configuration at all, so without one the
        // values are not looked at.
        if (rc == DB_NO_DATA) {
            note(&errors, dataSource, "the database holds no configuration");
            return -1;
        }
    }
    std::vector<ConfigRow> got;
    TQV_ConfigValue value;
    value._columns = TQV_ConfigValue::ALL_COLUMNS;
    DBSelection inOrder;
    inOrder.orderBy("file_order");
    if (rc == 0) rc = tx.query(value, inOrder, true);
    // A change row without any values is an empty configuration, not a failure.
    if (rc == DB_NO_DATA) rc = 0;
    if (rc == 0) {
        int more;
        while ((more = tx.fetch(value)) == DB_SUCCESS)
            got.push_back(ConfigRow{value.kind, value.stanza_name, value.keyword, value.value});
        if (more != DB_NO_DATA) rc = more;
        tx.close(value);
    }
    if (rc != 0) {
        note(&errors, dataSource, "the configuration could not be read");
        return -1;
    }
    tx.commit();
    // The caller's rows and change are touched only here, so after a failure they still hold what
    // they held before.
    rows.swap(got);
    change.stamp = row.stamp;
    change.changeTime = row.change_time;
    return 0;
}

int ConfigDatabase::readConfigChange(const char* dataSource, ConfigChange& change) {
    BlockingScope blocking;
    // Has to be in place before the connection is opened, as opening it may already produce
    // messages of the library.
    CallerReports quiet;
    OwnConnection own(dataSource, nullptr, true);  // the caller says what it means
    if (!own.connection) return -1;
    TxObject tx(own.connection.get());
    TQV_ConfigChange row;
    int rc = newestChange(tx, row);
    if (rc == DB_NO_DATA) {
        // An empty database is a success with a fresh ConfigChange, which lets the caller tell it
        // from one that cannot be reached, -1.
        change = ConfigChange();
        return 0;
    }
    if (rc != DB_SUCCESS) return -1;
    change.stamp = row.stamp;
    change.changeTime = row.change_time;
    return 0;
}

int ConfigDatabase::registerHost(const char* dataSource, const char* host, const char* registeredBy) {
    // Names longer than 256 bytes are refused and not cut. An empty registeredBy is accepted, a
    // null one is not.
    if (host == nullptr || *host == '\0' || !fits(host, 256) || registeredBy == nullptr || !fits(registeredBy, 256)) {
        dprintfx(D_ALWAYS, "%s: no host name of at most 256 bytes to register.\n", __PRETTY_FUNCTION__);
        return -1;
    }
    BlockingScope blocking;
    OwnConnection own(dataSource, nullptr);
    if (!own.connection) return -1;
    int cluster = 0;
    {
        // The block ends this read before the loop begins, so that each transaction below can
        // start with its write on the same connection.
        TxObject lookup(own.connection.get());
        int rc = heldCluster(lookup, cluster);
        if (rc != 0) {
            dprintfx(D_ALWAYS, "%s: %s holds no configuration that can be read; host %s is not registered.\n",
                     __PRETTY_FUNCTION__, dataSource, host);
            return -1;
        }
    }
    // Two registrations of one host at once: the one whose insert loses
    // renews the row the other made. Each transaction writes first, so
    // that SQLite never has to turn a reader into a writer.
    for (int attempt = 0; attempt < 2; attempt++) {
        // If another process registers the same host meanwhile, the first attempt finds no row to
        // update, fails on the insert and rolls back; the second attempt then updates the row the
        // other one made.
        TxObject tx(own.connection.get());
        int rc = tx.setAutoCommit(false);
        TQV_RegisteredHost row;
        // The update writes only the registration columns. When it finds no row, the set is
        // widened to all columns, since a new row also needs its cluster and host name.
        row._columns = TQV_RegisteredHost::REGISTRATION_COLUMNS;
        row.clusterID = cluster;
        row.set_host_name(host);
        row.set_registered_by(registeredBy);
        row.registered_time = (long long)time(nullptr);
        DBSelection same;
        same.equal("clusterID", cluster).equal("host_name", host);
        if (rc == 0) rc = tx.update(row, same);
        if (rc == DB_NO_DATA) {
            row._columns = TQV_RegisteredHost::ALL_COLUMNS;
            rc = tx.insert(row);
        }
        if (rc == 0) rc = tx.commit();
        if (rc == 0) return 0;
        tx.rollback();
    }
    dprintfx(D_ALWAYS, "%s: host %s could not be registered in %s.\n", __PRETTY_FUNCTION__, host, dataSource);
    return -1;
}

int ConfigDatabase::deregisterHost(const char* dataSource, const char* host) {
    // No name, no configuration and no such row all count as success: in each case the host is not
    // registered after the call.
    if (host == nullptr || *host == '\0') return 0;
    BlockingScope blocking;
    OwnConnection own(dataSource, nullptr);
    if (!own.connection) return -1;
    TxObject tx(own.connection.get());
    int cluster = 0;
    int rc = heldCluster(tx, cluster);
    if (rc == DB_NO_DATA) return 0;
    TQV_RegisteredHost row;
    DBSelection same;
    same.equal("clusterID", cluster).equal("host_name", host);
    if (rc == 0) rc = tx.del(row, same);
    if (rc == 0 || rc == DB_NO_DATA) return 0;
    dprintfx(D_ALWAYS, "%s: host %s could not be deregistered in %s.\n", __PRETTY_FUNCTION__, host, dataSource);
    return -1;
}

int ConfigDatabase::getRegisteredHostList(const char* dataSource, std::vector<string>& hosts) {
    BlockingScope blocking;
    OwnConnection own(dataSource, nullptr);
    if (!own.connection) return -1;
    TxObject tx(own.connection.get());
    int cluster = 0;
    int rc = heldCluster(tx, cluster);
    if (rc == DB_NO_DATA) return 0;
    TQV_RegisteredHost row;
    row._columns = TQV_RegisteredHost::NAME_COLUMN;
    // Only hosts of the cluster whose configuration the database now holds are asked for; those
    // registered under another cluster are not returned.
    DBSelection ofCluster;
    ofCluster.equal("clusterID", cluster).orderBy("host_name");
    if (rc == 0) rc = tx.query(row, ofCluster, true);
    if (rc == DB_NO_DATA) return 0;
    std::vector<string> got;
    if (rc == 0) {
        while ((rc = tx.fetch(row)) == DB_SUCCESS) got.push_back(string(row.host_name));
        if (rc == DB_NO_DATA) rc = 0;
    }
    if (rc != 0) {
        dprintfx(D_ALWAYS, "%s: the registered hosts of %s could not be read.\n", __PRETTY_FUNCTION__, dataSource);
        return -1;
    }
    // Names are gathered apart and appended only at the end, so a failure halfway leaves the
    // caller's list as it was. Entries already in the list are kept.
    hosts.insert(hosts.end(), got.begin(), got.end());
    return 0;
}

int ConfigDatabase::getRegisteredHostList(std::vector<string>& hosts) {
    // The local copy keeps the name alive for the whole call. It is empty before a pool is set up
    // and after it is terminated; the call then succeeds and adds no hosts.
    string pool = dataSource();
    if (pool.empty()) return 0;
    return getRegisteredHostList(pool.c_str(), hosts);
}
