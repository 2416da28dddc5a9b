#include "db/ConfigDatabase.h"

#include <unistd.h>

#include <mutex>

#include "config/MasterConfigData.h"
#include "db/CfglocData.h"
#include "qvrdbapi/DBConnection.h"
#include "qvrdbapi/DBConnectionPool.h"
#include "qvrdbapi/DBLibrary.h"
#include "qvrdbapi/DBLog.h"
#include "qvrdbapi/DBSchema.h"
#include "qvrdbapi/TQV_Cluster.h"
#include "qvrdbapi/TxObject.h"
#include "thread/BlockingScope.h"
#include "util/Dprintf.h"
#include "util/EffectiveIdentity.h"
#include "util/TextFunctions.h"
#include "util/UserLookup.h"

namespace {

std::mutex stateLock;  // guards libraryHeld and hostSource
bool libraryHeld = false;
ConfigDatabase::HostListSource hostSource;

// The database library's messages in the framework's log: failures always,
// traces under D_FULLDEBUG.
void toLog(int level, const char* text) {
    dprintfx(level == DB_LOG_ERROR ? D_ALWAYS : D_FULLDEBUG, "%s\n", text);
}

}  // namespace

// The database user's uid when the user exists here, else the real uid: the
// files a driver makes then belong to that user.
int ConfigDatabase::switchToDatabaseUser(const char* user) {
    int uid = -1, gid = -1;
    if (user == nullptr || *user == '\0' || qv_getUserID(user, uid, gid) != 0 || uid < 0)
        uid = static_cast<int>(getuid());
    return EffectiveIdentity::setEuid(uid);
}

int ConfigDatabase::switchBack() { return EffectiveIdentity::unsetEuid(); }

DBConnection* ConfigDatabase::openConnection(const char* dataSource) {
    CfglocData location;
    if (get_cfglocData(nullptr, location) < -1) return nullptr;  // refused or malformed: logged
    const char* user = location.user.c_str();
    // The user's own schema first (PostgreSQL), as the pool's connections.
    const char* schema = dbValidIdentifier(user) ? user : "";
    dprintfx(D_FULLDEBUG, "%s: create a db(%s) connection with db=%s, user=%s, schema=%s\n", __PRETTY_FUNCTION__,
             location.type.c_str(), dataSource, user, schema);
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
    switchBack();
    if (connection != nullptr)
        dprintfx(D_FULLDEBUG, "%s: A new db connection has been established.\n", __PRETTY_FUNCTION__);
    return connection;
}

bool ConfigDatabase::initDBConnectionPool(const MasterConfigData& master, int minimum, int maximum) {
    if ((master._flags & MasterConfigData::SOURCE_IS_DB) == 0) return false;
    return initDBConnectionPool(master.odbc_stanza.c_str(), minimum, maximum);
}

bool ConfigDatabase::initDBConnectionPool(const char* odbcStanza, int minimum, int maximum) {
    if (odbcStanza == nullptr || *odbcStanza == '\0' || strcasecmpx(odbcStanza, "none") == 0) {
        dprintfx(D_FULLDEBUG, "%s: No database is configured.\n", __PRETTY_FUNCTION__);
        return false;
    }
    DBLog::setHook(toLog);
    dbtrace_config(dprintf_enabled(D_FULLDEBUG) ? 1 : 0);
    {
        std::lock_guard<std::mutex> hold(stateLock);
        if (!libraryHeld) {
            if (DBLibrary::init("libodbc.so") != 0) {
                dprintfx(D_ALWAYS,
                         "%1$s: 2599-999 Failed to open %2$s. Check that the ODBC library package is installed "
                         "and retry.\n",
                         dprintf_command(), "libodbc.so");
                return false;
            }
            libraryHeld = true;
        }
    }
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
    DBConnectionPool* pool = DBConnectionPool::Instance();
    BlockingScope blocking;  // the connections are opened now
    if (pool->init(odbcStanza, user, location.password.c_str(), schema, minimum, maximum, switchToDatabaseUser,
                   switchBack) != 0)
        return false;
    if (pool->availableCount() < 1) {
        dprintfx(D_ALWAYS, "%s: Cannot connect to the database %s.\n", __PRETTY_FUNCTION__, odbcStanza);
        return false;
    }
    return true;
}

void ConfigDatabase::terminateDBConnectionPool() {
    DBConnectionPool::Instance()->terminate();
    std::lock_guard<std::mutex> hold(stateLock);
    if (libraryHeld) {
        DBLibrary::release();
        libraryHeld = false;
    }
}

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
    if (version != DBSchema::CURRENT_VERSION) {
        dprintfx(D_FULLDEBUG, "%s: the database holds schema version %d; this program needs %d.\n",
                 __PRETTY_FUNCTION__, version, DBSchema::CURRENT_VERSION);
        return -1;
    }
    return 0;
}

int ConfigDatabase::getRegisteredHostList(std::vector<string>& hosts) {
    HostListSource source;
    {
        std::lock_guard<std::mutex> hold(stateLock);
        source = hostSource;
    }
    if (!source) {
        dprintfx(D_ALWAYS, "NOT IMPLEMENTED: the registered hosts of the configuration database\n");
        return 0;
    }
    return source(hosts);
}

void ConfigDatabase::setRegisteredHostSource(HostListSource source) {
    std::lock_guard<std::mutex> hold(stateLock);
    hostSource = source;
}
