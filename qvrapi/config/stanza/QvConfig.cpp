/*
 * Tracks whether configuration objects are current and keeps a registry of known names. An object
 * is current while its config_count equals global_config_count, so changing the global count
 * outdates the others without visiting them. add_stringlist files names by kind in a table shared
 * by the whole process, which known_string searches under the same mutex. eachString unpacks
 * elements for both add_stringlist and insert_stringlist.
 */
#include "config/QvConfig.h"

#include "config/QvCluster.h"

#include <map>
#include <mutex>
#include <set>

#include "config/QvMCluster.h"
#include "config/StanzaKind.h"
#include "sdo/Elements.h"
#include "thread/LockTrace.h"
#include "fwork/Vector.h"

std::atomic<int> QvConfig::global_config_count{0};
bool QvConfig::configurator_force_parse = false;
bool QvConfig::configurator_startup = false;

namespace {

const char* const CONFIG_COUNT_LOCK = "config_count_lock";

// The names add_stringlist registered, by kind. Never destroyed: threads
// still running at exit may look names up.
std::mutex& knownNamesLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
// Callers must hold knownNamesLock for as long as they use the map.
std::map<int, std::set<std::string>>& knownNames() {
    static auto* names = new std::map<int, std::set<std::string>>;
    return *names;
}

// Calls `fn` with each string of `e`: the element itself when it is a
// string, else the string members of an array.
template <class Fn>
void eachString(Element* e, Fn fn) {
    if (e == nullptr) return;
    string text;
    if (e->type() == QV_StringType) {
        fn(e->to_string(text));
        return;
    }
    Vector<Element*> members;
    if (!e->to_vector(members)) return;
    for (int i = 0; i < members.size(); i++) {
        Element* m = members[i];
        if (m != nullptr && m->type() == QV_StringType) fn(m->to_string(text));
    }
}

}  // namespace

QvConfig::QvConfig()
    : mcluster_vector(0, 5), config_count_lock(1, 0, Semaphore::SEM_DEFAULT), config_count(0) {}

QvConfig::~QvConfig() {
    // The vector's references, taken as the clusters were added.
    for (int i = 0; i < mcluster_vector.size(); i++)
        if (mcluster_vector[i] != nullptr)
            mcluster_vector[i]->rel_ref(__PRETTY_FUNCTION__);
}

// Takes over the element: it is deallocated whether or not do_insert accepts it, so the caller
// must not use it afterwards.
int QvConfig::insert(QV_Specification id, Element* e) {
    int rc = do_insert(id, e);
    if (e != nullptr) e->deallocate();
    return rc;
}

// A single reference is not counted as use; it takes a second holder.
bool QvConfig::inUse() { return display_ref() > 1; }

int QvConfig::isConfigUptoDate() {
    QvCluster* cluster = this_cluster;
    return cluster != nullptr && cluster->isCurrent() ? 1 : 0;
}

// An object with count 4 stops being current once the global count is 5.
bool QvConfig::isCurrent() {
    SEM_READ_LOCK(config_count_lock, CONFIG_COUNT_LOCK);
    bool current = config_count == global_config_count.load();
    SEM_UNLOCK(config_count_lock, CONFIG_COUNT_LOCK);
    return current;
}

int QvConfig::get_config_count() {
    SEM_READ_LOCK(config_count_lock, CONFIG_COUNT_LOCK);
    int count = config_count;
    SEM_UNLOCK(config_count_lock, CONFIG_COUNT_LOCK);
    return count;
}

void QvConfig::set_config_count(int count) {
    SEM_WRITE_LOCK(config_count_lock, CONFIG_COUNT_LOCK);
    config_count = count;
    SEM_UNLOCK(config_count_lock, CONFIG_COUNT_LOCK);
}

void QvConfig::add_stringlist(Element* e, QV_Type kind) {
    std::lock_guard<std::mutex> hold(knownNamesLock());
    std::set<std::string>& names = knownNames()[kind];
    eachString(e, [&](const string& s) { names.insert(s.c_str()); });
}

bool QvConfig::known_string(const char* name, QV_Type kind) {
    if (name == nullptr) return false;
    std::lock_guard<std::mutex> hold(knownNamesLock());
    // Looking up with find, not the index operator, keeps a question about an unregistered kind
    // from adding an empty set.
    auto found = knownNames().find(kind);
    return found != knownNames().end() && found->second.count(name) > 0;
}

void QvConfig::insert_stringlist(Element* e, Vector<string>& out) {
    eachString(e, [&](const string& s) { out.insert(s); });
}

