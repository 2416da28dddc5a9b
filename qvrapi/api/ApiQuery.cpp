/*
 * Checks the pointers a program passes in against a registry of live handles, guarded by one
 * mutex, and against each handle's own set of queries. The checks compare pointer values, so a
 * stale pointer is never followed. Looking up an object goes through the query's answers, and the
 * remaining functions map query and filter constants to rules and names.
 */
#include "ApiQuery.h"

#include <algorithm>
#include <mutex>

namespace {
// The calls come from one thread, but a program may open handles on more.
std::mutex registry_mtx;
// The set is built on first use, so a handle made during static initialization finds it ready.
// Callers hold registry_mtx.
std::set<const QvrHandle*>& handles() {
    static std::set<const QvrHandle*> live;
    return live;
}
}  // namespace

bool QvrQuery::has(int filter) const { return std::find(filters.begin(), filters.end(), filter) != filters.end(); }

// Answers are searched oldest first, so a pointer present in several resolves to the earliest one.
const ApiAnswer::Held* QvrQuery::find(const void* object) const {
    if (object == nullptr) return nullptr;
    for (const std::unique_ptr<ApiAnswer>& answer : answers)
        if (const ApiAnswer::Held* h = answer->find(object)) return h;
    return nullptr;
}

QvrHandle::QvrHandle() {
    std::lock_guard<std::mutex> hold(registry_mtx);
    handles().insert(this);
}

QvrHandle::~QvrHandle() {
    for (QvrQuery* q : queries) delete q;
    std::lock_guard<std::mutex> hold(registry_mtx);
    handles().erase(this);
}

// The lock is gone on return, so the result holds only while no other thread frees the handle.
bool QvrHandle::live(const QvrHandle* handle) {
    std::lock_guard<std::mutex> hold(registry_mtx);
    return handle != nullptr && handles().count(handle) != 0;
}

bool QvrHandle::live(const QvrHandle* handle, const QvrQuery* query) {
    // The handle is checked first because the next line reads its set. The cast there only matches
    // the set's key type; the query is not touched.
    if (!live(handle) || query == nullptr) return false;
    return handle->queries.count(const_cast<QvrQuery*>(query)) != 0;
}

// A pair not named here is refused: QVR_MACHINES_QUERY takes QVR_QUERY_HOST, but with
// QVR_QUERY_USER the result is false.
bool apiTakesFilter(int query_type, int filter_type) {
    switch (query_type) {
    case QVR_JOBS_QUERY:
        return filter_type == QVR_QUERY_USER || filter_type == QVR_QUERY_GROUP || filter_type == QVR_QUERY_JOBID ||
               filter_type == QVR_QUERY_STEPID || filter_type == QVR_QUERY_HOST || filter_type == QVR_QUERY_MEDIUM ||
               filter_type == QVR_QUERY_CLASS;
    case QVR_MACHINES_QUERY:
    case QVR_MACHINE_GROUP_QUERY: return filter_type == QVR_QUERY_HOST;
    case QVR_QRMSTAT_QUERY: return filter_type == QVR_QUERY_STEPID;
    case QVR_CLUSTER_QUERY: return filter_type == QVR_QUERY_ENERGY;
    case QVR_JOBQ_SUMMARY_QUERY:
        return filter_type == QVR_QUERY_USER || filter_type == QVR_QUERY_GROUP || filter_type == QVR_QUERY_CLASS;
    default: return false;  // regions and the supernode levels take none
    }
}

// Gives null for an unknown type, so check the result before putting it in a message.
const char* apiQueryTypeName(int query_type) {
    switch (query_type) {
    case QVR_REGIONS_QUERY: return "QVR_REGIONS_QUERY";
    case QVR_JOBS_QUERY: return "QVR_JOBS_QUERY";
    case QVR_MACHINES_QUERY: return "QVR_MACHINES_QUERY";
    case QVR_QRMSTAT_QUERY: return "QVR_QRMSTAT_QUERY";
    case QVR_CLUSTER_QUERY: return "QVR_CLUSTER_QUERY";
    case QVR_MACHINE_GROUP_QUERY: return "QVR_MACHINE_GROUP_QUERY";
    case QVR_JOBQ_SUMMARY_QUERY: return "QVR_JOBQ_SUMMARY_QUERY";
    case QVR_ACROSS_SUPERNODE_QUERY: return "QVR_ACROSS_SUPERNODE_QUERY";
    case QVR_SUPERNODE_QUERY: return "QVR_SUPERNODE_QUERY";
    }
    return nullptr;
}

// An unknown filter gives null here too.
const char* apiFilterTypeName(int filter_type) {
    switch (filter_type) {
    case QVR_QUERY_USER: return "QVR_QUERY_USER";
    case QVR_QUERY_GROUP: return "QVR_QUERY_GROUP";
    case QVR_QUERY_JOBID: return "QVR_QUERY_JOBID";
    case QVR_QUERY_STEPID: return "QVR_QUERY_STEPID";
    case QVR_QUERY_HOST: return "QVR_QUERY_HOST";
    case QVR_QUERY_MEDIUM: return "QVR_QUERY_MEDIUM";
    case QVR_QUERY_CLASS: return "QVR_QUERY_CLASS";
    case QVR_QUERY_ENERGY: return "QVR_QUERY_ENERGY";
    }
    return nullptr;
}
