// The database thread: a configuration-statistics request (13) has it
// compare the database's change times with those of the configuration in
// force, and reread when they differ, before the request answers.
#include "Master.h"
#include "config/QvConfig.h"
#include "config/QvConfigStats.h"
#include "thread/SemaphoreConfig.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

namespace {

// One pass: the configuration read lock held across the comparison (and
// the reread, which trades it for the write lock and back).
void comparePass(Master& master) {
    const char* label = "static void Master::getConfigFromDBThread(void*)";
    SemaphoreConfig::lockConfigRead(label);
    QvConfigDBStats* now = QvConfig::getDBTimes();
    QvConfigStats* stored = QvConfig::configStats();
    // When the database cannot be asked there is nothing to compare with:
    // the configuration in force stays.
    bool changed = stored && (stored->isMasterFileChanged() || (now && stored->differs(*now)));
    if (stored) stored->rel_ref(label);
    if (changed) master.reconfigCmd();
    SemaphoreConfig::unlockConfig(label);
    if (now) now->rel_ref(label);
}

}  // namespace

int Master::startGetConfigFromDBThread() {
    // Running before it starts, so that no request in between is refused.
    get_db_conf_mtx.lock();
    db_conf_thread_running = true;
    get_db_conf_mtx.unlock();
    int rc = Thread::start(Thread::default_attrs, getConfigFromDBThread, this, Thread::NO_CONFIG_LOCK_AT_STARTUP,
                           "Get configuration from DB");
    if (rc >= 0) return 0;
    if (rc != -99) dprintfx(D_ALWAYS, "Cannot start new thread to get configuration from database. rc = %d\n", rc);
    get_db_conf_mtx.lock();
    db_conf_thread_running = false;
    get_db_conf_mtx.unlock();
    return rc;
}

void Master::getConfigFromDBThread(void* arg) {
    Master& master = *(Master*)arg;
    for (;;) {
        master.get_db_conf_mtx.lock();
        while (master.db_conf_req_count == 0) master.start_get_db_conf_cnd.wait();
        // Requests from here on wait for the next pass.
        master.db_conf_req_count = 0;
        long pass = ++master.db_conf_passes_begun;
        master.get_db_conf_mtx.unlock();

        comparePass(master);

        master.get_db_conf_mtx.lock();
        master.db_conf_passes_ended = pass;
        master.fin_get_db_conf_cnd.broadcast();
        master.get_db_conf_mtx.unlock();
    }
}

bool Master::waitForDatabasePass() {
    get_db_conf_mtx.lock();
    bool running = db_conf_thread_running;
    if (running) {
        long wanted = db_conf_passes_begun + 1;
        db_conf_req_count++;
        start_get_db_conf_cnd.signal();
        while (db_conf_passes_ended < wanted) fin_get_db_conf_cnd.wait();
    }
    get_db_conf_mtx.unlock();
    return running;
}
