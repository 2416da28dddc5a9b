/*
 * Defines the cluster's field table and keeps a process-wide map from name to cluster under one
 * mutex. The map holds a reference to each cluster filed in it, and a lookup adds another that the
 * caller must release.
 */
#include "config/QvMCluster.h"

#include <map>
#include <mutex>
#include <string>

#include "util/TextFunctions.h"

QV_FIELD_TABLE_BEGIN(QvMCluster)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(QvMCluster, name, member, coding)
#include "sdo/fields/MClusterFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(QvMCluster, &QvStanza::qv_field_table)

namespace {

// The registry: never destroyed, as threads may look clusters up at exit.
std::mutex& registryLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
std::map<std::string, QvMCluster*>& registry() {
    static auto* clusters = new std::map<std::string, QvMCluster*>;
    return *clusters;
}

}  // namespace

QvMCluster* QvMCluster::locate(Element& key) {
    if (key.type() != QV_StringType) return nullptr;
    string text;
    key.to_string(text);
    std::lock_guard<std::mutex> hold(registryLock());
    auto found = registry().find(text.c_str());
    if (found == registry().end()) return nullptr;
    // Taken while the lock is held, so that a concurrent replacement or clearing cannot drop the
    // last reference between the find and this line.
    found->second->get_ref(__PRETTY_FUNCTION__);
    return found->second;
}

int QvMCluster::file(QvMCluster* cluster) {
    if (cluster == nullptr || cluster->name.empty()) return 0;
    // Taken before the old entry is released: filing the same cluster again goes up one and down
    // one, and never reaches zero in between.
    cluster->get_ref(__PRETTY_FUNCTION__);
    QvMCluster* old = nullptr;
    {
        std::lock_guard<std::mutex> hold(registryLock());
        QvMCluster*& slot = registry()[cluster->name.c_str()];
        old = slot;
        slot = cluster;
    }
    // Released outside the registry lock: the release may delete it.
    if (old != nullptr) old->rel_ref(__PRETTY_FUNCTION__);
    return 1;
}

void QvMCluster::clearRegistry() {
    std::map<std::string, QvMCluster*> dropped;
    {
        std::lock_guard<std::mutex> hold(registryLock());
        dropped.swap(registry());
    }
    for (auto& entry : dropped) entry.second->rel_ref(__PRETTY_FUNCTION__);
}

