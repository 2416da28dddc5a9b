// QvConfig's database calls: the configuration database layer does the work.
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/ConfigurationReader.h"
#include "config/QvConfigStats.h"
#include "thread/Mutex.h"
#include "db/ConfigDatabase.h"

bool QvConfig::initDBConnectionPool(const char* odbc_stanza, int minimum, int maximum) {
    return ConfigDatabase::initDBConnectionPool(odbc_stanza, minimum, maximum);
}

bool QvConfig::initDBConnectionPool(const MasterConfigData& master, int minimum, int maximum) {
    return ConfigDatabase::initDBConnectionPool(master, minimum, maximum);
}

void QvConfig::terminateDBConnectionPool() { ConfigDatabase::terminateDBConnectionPool(); }

int QvConfig::getDBClusterID() {
    // Without a cluster in force, or with an empty CLUSTER_NAME, the answer is -1 and the database
    // is not asked.
    if (this_cluster == nullptr) return -1;
    string own = this_cluster->text("CLUSTER_NAME");
    if (own.empty()) return -1;
    return ConfigDatabase::getDBClusterID(own.c_str());
}

int QvConfig::verifyDBVersion() { return ConfigDatabase::verifyDBVersion(); }

int QvConfig::getRegisteredHostList(std::vector<string>& hosts) { return ConfigDatabase::getRegisteredHostList(hosts); }

std::unique_ptr<Configuration> QvConfig::getRawConfigFromDB(const MasterConfigData& master, string& errors) {
    return ConfigurationReader::readDatabase(master, errors);
}

int QvConfig::registerHost(const char* host, const char* registered_by) {
    // The string dataSource() yields must last until the call returns, so its c_str() is used
    // within the same expression.
    return ConfigDatabase::registerHost(ConfigDatabase::dataSource().c_str(), host, registered_by);
}

int QvConfig::deregisterHost(const char* host) {
    return ConfigDatabase::deregisterHost(ConfigDatabase::dataSource().c_str(), host);
}

namespace {

// Guards inForce: load replaces it while the daemons' threads ask.
Mutex& statsLock() {
    // Made on first use and never deleted, so a thread still running at exit can take it.
    static Mutex* lock = new Mutex;
    return *lock;
}
QvConfigStats* inForce = nullptr;  // one reference of its own

}  // namespace

void QvConfig::setConfigStats(QvConfigStats* stats) {
    // The new reference comes before the old one goes, so setting the object already in force
    // cannot delete it in between.
    if (stats) stats->get_ref(__PRETTY_FUNCTION__);
    QvConfigStats* old;
    {
        MutexLock hold(statsLock());
        old = inForce;
        inForce = stats;
    }
    // Released after the lock is dropped, because the last release may delete the object.
    if (old) old->rel_ref(__PRETTY_FUNCTION__);
}

// The reference is taken under the lock, so setConfigStats cannot drop the last one first. The
// caller must release a non-null result.
QvConfigStats* QvConfig::configStats() {
    MutexLock hold(statsLock());
    if (inForce) inForce->get_ref(__PRETTY_FUNCTION__);
    return inForce;
}

// Returns null when the stats in force are not of the database kind or the change record cannot be
// read. Otherwise the caller owns the one reference taken on the new object.
QvConfigDBStats* QvConfig::getDBTimes() {
    QvConfigStats* stats = configStats();
    QvConfigDBStats* stored = dynamic_cast<QvConfigDBStats*>(stats);
    QvConfigDBStats* now = nullptr;
    ConfigChange change;
    if (stored && ConfigDatabase::readConfigChange(stored->data_source.c_str(), change) == 0) {
        now = new QvConfigDBStats();
        now->get_ref(__PRETTY_FUNCTION__);
        now->data_source = stored->data_source;
        now->stamp = change.stamp;
        now->change_time = change.changeTime;
        // The master file as it is now.
        ConfigSourceFile master;
        string text, errors;
        // An unreadable master file only skips this step; the database values are still returned.
        if (ConfigSourceFile::read(stored->master_file.c_str(), text, master, errors) == 0) now->setMasterFile(master);
    }
    // configStats took a reference even if the cast to the database kind failed, so the release
    // depends on stats, not stored. stored is the same object and must not be used after this.
    if (stats) stats->rel_ref(__PRETTY_FUNCTION__);
    return now;
}
