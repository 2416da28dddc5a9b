// QvConfig's database calls: the configuration database layer does the work.
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/ConfigurationReader.h"
#include "db/ConfigDatabase.h"

bool QvConfig::initDBConnectionPool(const char* odbc_stanza, int minimum, int maximum) {
    return ConfigDatabase::initDBConnectionPool(odbc_stanza, minimum, maximum);
}

bool QvConfig::initDBConnectionPool(const MasterConfigData& master, int minimum, int maximum) {
    return ConfigDatabase::initDBConnectionPool(master, minimum, maximum);
}

void QvConfig::terminateDBConnectionPool() { ConfigDatabase::terminateDBConnectionPool(); }

int QvConfig::getDBClusterID() {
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
    return ConfigDatabase::registerHost(ConfigDatabase::dataSource().c_str(), host, registered_by);
}

int QvConfig::deregisterHost(const char* host) {
    return ConfigDatabase::deregisterHost(ConfigDatabase::dataSource().c_str(), host);
}
