// The process's pool of database connections (Instance()). init opens the
// minimum number of connections, more are opened on demand up to the
// maximum, each under the database user's identity when switch functions
// are given; a TxObject borrows one and gives it back when it is destroyed.
// On an exhausted pool a borrower waits a bounded time and then gets none.
// A connection that failed is checked when it comes back and dropped when
// the link is gone; after such a loss the idle ones are checked before they
// are lent, so the pool recovers by itself once the server is back. Every
// member may be called from any thread; one lock guards the pool's state and
// is never held while a connection is opened or used.
#ifndef QVRDBAPI_DB_CONNECTION_POOL_H
#define QVRDBAPI_DB_CONNECTION_POOL_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "qvrdbapi/DBConnection.h"

// Switch the calling thread to the database user (0 on success) and back.
typedef int (*DBSwitchIdentity)(const char* user);
typedef int (*DBRestoreIdentity)();

class DBConnectionPool {
public:
    static DBConnectionPool* Instance();

    // Sets the pool up on these connection data and opens `minimum`
    // connections (as many as can be opened; availableCount tells). A pool
    // set up already on the same data and sizes is kept as it is; on other
    // data it is terminated first. 0, or -1 for unusable arguments.
    int init(const char* dataSource, const char* user, const char* password, const char* schema, int minimum,
             int maximum, DBSwitchIdentity switchTo, DBRestoreIdentity switchBack);
    // Connections open and not lent.
    int availableCount();
    // Closes the idle connections; those on loan are closed when they come
    // back. The pool lends nothing until the next init.
    void terminate();
    bool initialized();
    // The longest wait of a borrower on an exhausted pool (default 10000 ms).
    void setWaitTimeout(int milliseconds);

    // For TxObject: a connection, or null when none could be had in time.
    DBConnection* acquire();
    void release(DBConnection* c);

private:
    DBConnectionPool();
    struct Idle {
        DBConnection* connection;
        uint64_t checkedAt;  // the loss count when it was last known good
    };
    DBConnection* open();

    std::mutex lock;
    std::condition_variable returned;
    bool ready = false;
    DBConnectInfo info;
    int minimum = 0;
    int maximum = 0;
    DBSwitchIdentity switchTo = nullptr;
    DBRestoreIdentity switchBack = nullptr;
    int waitMilliseconds = 10000;
    uint64_t generation = 0;  // counts inits: a connection of an older one is closed on return
    uint64_t losses = 0;      // connections found dead so far
    int total = 0;            // open connections of this generation, idle or lent
    std::vector<Idle> idle;
    std::vector<std::pair<DBConnection*, uint64_t>> lent;  // with their generation
};

#endif
