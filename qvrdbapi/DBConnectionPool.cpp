/*
 * Connections move between two lists: acquire takes one from idle, or opens one, and records it in
 * lent; release strikes it from lent and puts it back or deletes it. total counts places rather
 * than list entries: a place is taken under the lock before open runs without it, and given back
 * if open fails. terminate raises generation, so code that takes the lock again compares
 * generations before it lowers total. losses tells in the same way whether an idle connection must
 * be tested before it is lent.
 */
#include "qvrdbapi/DBConnectionPool.h"

#include <algorithm>
#include <chrono>

#include "qvrdbapi/DBLog.h"

DBConnectionPool::DBConnectionPool() {}

DBConnectionPool* DBConnectionPool::Instance() {
    // Never destroyed: connections may come back while the process exits.
    static DBConnectionPool* pool = new DBConnectionPool();
    return pool;
}

int DBConnectionPool::init(const char* dataSource, const char* user, const char* password, const char* schema,
                           int minimumCount, int maximumCount, DBSwitchIdentity switchFn,
                           DBRestoreIdentity restoreFn) {
    if (dataSource == nullptr || *dataSource == '\0' || maximumCount < 1 || minimumCount < 0 ||
        minimumCount > maximumCount || (schema != nullptr && *schema != '\0' && !dbValidIdentifier(schema))) {
        DBLog::error("The connection pool cannot be set up on data source \"%s\" with %d to %d connections.",
                     dataSource ? dataSource : "", minimumCount, maximumCount);
        return -1;
    }
    // Null and empty texts count as the same data, so init with a null schema after one with ""
    // keeps the pool.
    std::string u = user ? user : "", p = password ? password : "", s = schema ? schema : "";
    bool same;
    {
        std::lock_guard<std::mutex> hold(lock);
        same = ready && info.dataSource == dataSource && info.user == u && info.password == p && info.schema == s &&
               minimum == minimumCount && maximum == maximumCount && switchTo == switchFn &&
               switchBack == restoreFn;
    }
    if (!same) {
        // terminate takes the lock itself, so it must be called with the lock free. It also sets
        // total to 0, so connections still lent on the old data do not count against the new
        // maximum.
        terminate();
        std::lock_guard<std::mutex> hold(lock);
        info.dataSource = dataSource;
        info.user = u;
        info.password = p;
        info.schema = s;
        minimum = minimumCount;
        maximum = maximumCount;
        switchTo = switchFn;
        switchBack = restoreFn;
        ready = true;
    }
    // Up to the minimum: all of it on a new pool, what is missing on a kept
    // one (its server may have been down at the first init).
    for (;;) {
        uint64_t gen;
        {
            std::lock_guard<std::mutex> hold(lock);
            if (!ready || total >= minimum) break;
            // The place is taken before the lock is dropped, so borrowers opening connections at
            // the same time cannot push total past maximum. With minimum 2 and total 0, two rounds
            // open and the third ends the loop.
            ++total;
            gen = generation;
        }
        DBConnection* c = open();
        std::unique_lock<std::mutex> hold(lock);
        if (gen != generation) {  // terminated meanwhile
            // terminate has already set total to 0, so there is no place to give back here.
            hold.unlock();
            delete c;
            break;
        }
        // One failure ends the filling instead of trying again; init still returns 0 and acquire
        // opens connections later on demand.
        if (c == nullptr) {
            --total;
            break;
        }
        idle.push_back(Idle{c, losses});
    }
    returned.notify_all();
    DBLog::trace("Connection pool on %s: %d of %d connections open, at most %d.", dataSource, availableCount(),
                 minimumCount, maximumCount);
    return 0;
}

// Must be called without the lock, which it takes to copy the settings; connecting then works on
// the copy. Returns null on failure; the caller accounts for the place in total.
DBConnection* DBConnectionPool::open() {
    DBConnectInfo copy;
    DBSwitchIdentity sw;
    DBRestoreIdentity back;
    {
        std::lock_guard<std::mutex> hold(lock);
        copy = info;
        sw = switchTo;
        back = switchBack;
    }
    // The driver makes files (SQLite's -wal and -shm) as whoever opens the
    // database: every connection is opened as the database user.
    if (sw != nullptr && sw(copy.user.c_str()) != 0) {
        DBLog::error("Cannot take the identity of database user \"%s\" to connect.", copy.user.c_str());
        if (back != nullptr) back();
        return nullptr;
    }
    DBConnection* c = new DBConnection(copy);
    int rc = c->connect();
    // The identity is restored before the result is looked at, so a failed connect leaves the
    // thread as a good one does.
    if (back != nullptr) back();
    if (rc >= 2) {
        delete c;
        return nullptr;
    }
    return c;
}

int DBConnectionPool::availableCount() {
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<int>(idle.size());
}

bool DBConnectionPool::initialized() {
    std::lock_guard<std::mutex> hold(lock);
    return ready;
}

void DBConnectionPool::setWaitTimeout(int milliseconds) {
    std::lock_guard<std::mutex> hold(lock);
    // A negative time becomes 0, which makes acquire give up at once on an exhausted pool. A
    // borrower already waiting keeps the deadline it started with.
    waitMilliseconds = std::max(0, milliseconds);
}

void DBConnectionPool::terminate() {
    std::vector<Idle> closing;
    {
        std::lock_guard<std::mutex> hold(lock);
        ready = false;
        ++generation;
        total = 0;
        // The idle connections are moved to a local list so that they are disconnected after the
        // lock is released. Lent ones stay in lent with their old generation, by which release
        // knows to delete them.
        closing.swap(idle);
    }
    returned.notify_all();
    for (Idle& i : closing) delete i.connection;
}

DBConnection* DBConnectionPool::acquire() {
    std::unique_lock<std::mutex> hold(lock);
    // Set once per call, so repeated wake-ups do not lengthen the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
    for (;;) {
        if (!ready) return nullptr;
        uint64_t gen = generation;
        if (!idle.empty()) {
            Idle i = idle.back();
            idle.pop_back();
            // If this one was stored when losses was 3 and a dead connection has since come back,
            // losses is 4 and the connection is tested first.
            bool check = i.checkedAt != losses;
            lent.emplace_back(i.connection, gen);
            hold.unlock();
            // A loss elsewhere suggests the server went away: make sure of
            // this one before it is used.
            if (!check || i.connection->executeFixed("SELECT 1") == 0) {
                i.connection->clearError();
                return i.connection;
            }
            DBLog::trace("Dropping a pooled connection that no longer answers.");
            delete i.connection;
            hold.lock();
            // Other threads may have changed lent while the lock was free, so the entry is
            // searched again. The loop then tries the next idle connection or opens a new one in
            // the freed place.
            lent.erase(std::find(lent.begin(), lent.end(), std::make_pair(i.connection, gen)));
            if (gen == generation) --total;
            continue;
        }
        if (total < maximum) {
            ++total;
            hold.unlock();
            DBConnection* c = open();
            hold.lock();
            if (c == nullptr) {
                if (gen == generation) --total;
                // The place is free again, so another waiting borrower may make its own attempt.
                returned.notify_one();
                return nullptr;
            }
            lent.emplace_back(c, gen);
            return c;
        }
        // A timeout alone does not end the wait: if a connection or a place became free at the
        // last moment, the loop goes round once more and takes it.
        if (returned.wait_until(hold, deadline) == std::cv_status::timeout && idle.empty() &&
            (total >= maximum || !ready)) {
            DBLog::error("No database connection became free within %d ms (%d in use).", waitMilliseconds, total);
            return nullptr;
        }
    }
}

void DBConnectionPool::release(DBConnection* c) {
    if (c == nullptr) return;
    uint64_t gen;
    {
        std::lock_guard<std::mutex> hold(lock);
        auto it = std::find_if(lent.begin(), lent.end(), [c](const std::pair<DBConnection*, uint64_t>& e) {
            return e.first == c;
        });
        // Since the entry is erased on the first return, a second release of the same connection
        // finds nothing and does not lower total twice.
        if (it == lent.end()) return;  // not ours
        gen = it->second;
        lent.erase(it);
    }
    bool keep = c->connected() && !c->lost();
    // The test statement runs only after a recorded error, so a connection without one comes back
    // with no round trip to the server.
    if (keep && c->hadError()) keep = c->executeFixed("SELECT 1") == 0;
    std::unique_lock<std::mutex> hold(lock);
    if (gen != generation || !ready || !keep) {
        if (gen == generation) {
            --total;
            // Raising losses makes every connection now idle fail the checkedAt comparison in
            // acquire.
            if (!keep) ++losses;
        }
        hold.unlock();
        delete c;
        // Even a deleted connection wakes a borrower, which can open a new one in its place.
        returned.notify_one();
        return;
    }
    // Errors of this borrower must not cause a test when the next one returns the connection.
    c->clearError();
    idle.push_back(Idle{c, losses});
    hold.unlock();
    returned.notify_one();
}
