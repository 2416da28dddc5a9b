/*
 * Queues RAS records from many threads and lets one writer thread per module put them into the
 * shared RASLogFile. A print checks the flags under _ras_flag_sem, copies the text and hands it to
 * queueMsg, which waits a limited time for room; the writer takes the whole queue at once and
 * writes it with no queue lock held. Modules are counted: a new one has no reference, and the
 * release of the last one finalises and deletes it. finalize() refuses new records, lets the
 * writer drain the queue, and only then gives up the file.
 */
#include "util/RASModule.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "RASLogFile.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/MailSettings.h"
#include "util/RASMsg.h"

// Holds one reference to the module it points to, taken and released by setDefRASModule.
RASModule* RASModule::defaultRASModule = nullptr;

namespace {

// Guards RASModule::defaultRASModule. Taken before a module's _ras_ref_lock,
// never while a module is finalised.
Mutex& defaultLock() {
    static Mutex* m = new Mutex;
    return *m;
}

// The monotonic clock keeps a change of the system time from stretching or cutting a wait in
// queueMsg.
long long nowMs() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

// The reference count starts at 0, so the creator must call get_ref or make the module the default
// before anyone releases it. The queue size is at least 1, as with 0 every record would find the
// queue full.
RASModule::RASModule(const char* path, int max_queue_size, int max_log_cnt, const char* loading_prog,
                     const char* interpreter_prog, const char* mode)
    : _log_path(path),
      _mode(mode && *mode ? mode : "w"),
      _loading_prog(loading_prog),
      _interpreter_prog(interpreter_prog),
      _ras_timer(nullptr),
      _max_queue_size(max_queue_size > 0 ? max_queue_size : 1),
      _max_log_cnt(max_log_cnt),
      _curr_queue_cnt(0),
      _is_env_ready(false),
      _is_enable_init(false),
      _enable_flag_init(0),
      _is_enable(false),
      _enable_flag(0),
      _accepting(true),
      _stopping(false),
      _dropped_cnt(0),
      writingThreadId(-1),
      _writer_done(false),
      _log_file(nullptr),
      _ras_msg_queue_cnd(_ras_msg_queue_mtx),
      _ras_exit_cnd(_ras_exit_mtx),
      _ras_flag_sem(1, 0),
      _ras_ref_count(0) {
    if (_interpreter_prog.length() == 0 || _interpreter_prog[0] != '/') {
        // A bare name would be looked up through PATH, which whoever starts
        // the daemon controls.
        _interpreter_prog = MailSettings::rasInterpreter();
    }
    if (_log_path.length() == 0) {
        dprintfx(D_ALWAYS, "%s: RAS: no RAS log file is named; no RAS records are written.\n", dprintf_command());
        _accepting = false;
        return;
    }
    _log_file = RASLogFile::acquire(_log_path);
    // Set before any other thread knows the module.
    _is_env_ready = _log_file->open() == 0;
    // Started last, since the writer reads the settings and _log_file at once.
    int id = Thread::start(writerBody, this, Thread::UNCONTROLLED_THREAD | Thread::NO_CONFIG_LOCK_AT_STARTUP,
                           "RAS writer");
    if (id < 0) {
        dprintfx(D_ALWAYS, "%s: RAS: the writer of %s could not be started (%d); no RAS records are written.\n",
                 dprintf_command(), _log_path.c_str(), id);
        _accepting = false;
        _is_env_ready = false;
        return;
    }
    // Stays -1 when no writer runs, which tells finalize not to wait for one.
    writingThreadId = id;
}

RASModule::~RASModule() {
    // Does little after an earlier finalize: the writer is already done and the file pointer is
    // null.
    finalize();
    while (string* s = _msg_queue.delete_first()) delete s;
}

void RASModule::setDefRASModule(RASModule* module) {
    // Referenced before the old one is released, so that setting the current default again does
    // not delete it.
    if (module) module->get_ref();
    RASModule* old;
    {
        MutexLock held(defaultLock());
        old = defaultRASModule;
        defaultRASModule = module;
    }
    // Outside the lock, because the last release finalises the module, and that waits for the
    // writer and perhaps a merge.
    if (old) old->rel_ref();
}

RASModule* RASModule::getDefRASModule() {
    MutexLock held(defaultLock());
    // Counted under the lock: otherwise setDefRASModule could release the last reference between
    // the read and the count. The caller owes a rel_ref, unless it got null.
    if (defaultRASModule) defaultRASModule->get_ref();
    return defaultRASModule;
}

int RASModule::get_ref() {
    MutexLock held(_ras_ref_lock);
    return ++_ras_ref_count;
}

int RASModule::rel_ref() {
    int count;
    {
        MutexLock held(_ras_ref_lock);
        count = --_ras_ref_count;
    }
    if (count < 0) abort();  // a release without its reference
    // After the lock's scope, since the lock is a member of the object being deleted. The result
    // comes from the local copy for the same reason.
    if (count == 0) delete this;
    return count;
}

bool RASModule::isEnvEnabled() {
    // The numbers here and in the next methods are literals that go into the lock trace, not the
    // lines of this file. RASModule_test looks for them and for the text of __PRETTY_FUNCTION__,
    // so changing a number or a signature changes the trace.
    readLockTraced(_ras_flag_sem, __PRETTY_FUNCTION__, 284, "Check ENV");
    bool ready = _is_env_ready;
    unlockTraced(_ras_flag_sem, __PRETTY_FUNCTION__, 286, "Check ENV");
    return ready;
}

bool RASModule::getEnable() {
    readLockTraced(_ras_flag_sem, __PRETTY_FUNCTION__, 304, "Get Enable");
    bool enabled = _is_env_ready && _is_enable;
    unlockTraced(_ras_flag_sem, __PRETTY_FUNCTION__, 306, "Get Enable");
    return enabled;
}

bool RASModule::isEnabledJL() {
    readLockTraced(_ras_flag_sem, __PRETTY_FUNCTION__, 346, "Check JL");
    // Needs the ready environment, the enable switch and the job-log bit; setEnable(true) alone
    // does not set the bit.
    bool enabled = _is_env_ready && _is_enable && (_enable_flag & ENABLE_JOB_LOG) != 0;
    unlockTraced(_ras_flag_sem, __PRETTY_FUNCTION__, 348, "Check JL");
    return enabled;
}

void RASModule::setEnable(bool on) {
    writeLockTraced(_ras_flag_sem, __PRETTY_FUNCTION__, 298, "Set Enable");
    _is_enable = on;
    unlockTraced(_ras_flag_sem, __PRETTY_FUNCTION__, 300, "Set Enable");
}

void RASModule::setEnvReady(bool ready) {
    SEM_WRITE_LOCK(_ras_flag_sem, "Set ENV");
    _is_env_ready = ready;
    SEM_UNLOCK(_ras_flag_sem, "Set ENV");
}

// Sets the flags from words separated by blanks, tabs or commas. "0x1, 0x4\t8" gives 1 | 4 | 8 =
// 13; "bogus 4 -1" gives 4 and logs the other two words. Null, empty or "0" gives 0, which
// disables the module.
void RASModule::processTraceFlags(const char* flags) {
    unsigned long long value = 0;
    string unknown;
    const char* p = flags ? flags : "";
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == ',') ++p;
        if (!*p) break;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t' && *p != ',') ++p;
        string word(start, static_cast<int>(p - start));
        char* end = nullptr;
        // strtoull sets errno on failure but does not clear it on success.
        errno = 0;
        unsigned long long bits = strtoull(word.c_str(), &end, 0);
        // A minus sign is refused by hand, as strtoull would take "-1" and wrap it to a huge
        // number. The upper bound keeps the value within an int.
        if (word[0] == '-' || errno != 0 || !end || *end != '\0' || bits > 0x7fffffffULL) {
            if (unknown.length() > 0) unknown += " ";
            unknown += word;
            continue;
        }
        value |= bits;
    }
    if (unknown.length() > 0)
        dprintfx(D_ALWAYS, "%s: RAS: unknown RAS trace flags ignored: %s\n", dprintf_command(), unknown.c_str());
    SEM_WRITE_LOCK(_ras_flag_sem, "Set Trace Flags");
    _enable_flag = _enable_flag_init = static_cast<int>(value);
    _is_enable = _is_enable_init = value != 0;
    SEM_UNLOCK(_ras_flag_sem, "Set Trace Flags");
}

int RASModule::printMsg(RASMsg* m, const char* function, int line) {
    (void)function;
    (void)line;
    if (!getEnable()) return -1;
    string* copy = new string(m->toString());
    // Read before queueing: once queued, the writer may write and delete the string at any moment.
    int length = copy->length();
    return queueMsg(copy) == 0 ? length : -1;
}

// Lets an event out of a disabled module by enabling it for the time of the call. Without a ready
// environment it gives -1 and leaves the switch alone.
int RASModule::printVEMBMsg(RASMsg* m) {
    if (!isEnvEnabled()) return -1;
    bool was_enabled = getEnable();
    if (!was_enabled) setEnable(true);
    const string& text = m->toString();
    int result = -1;
    if (getEnable()) {
        string* copy = new string(text);
        int length = copy->length();
        if (queueMsg(copy) == 0) result = length;
    }
    if (!was_enabled) setEnable(false);
    return result;
}

// Takes ownership of msg in either case: queued for the writer, or deleted with -1 returned.
int RASModule::queueMsg(string* msg) {
    _ras_msg_queue_mtx.lock();
    if (_accepting && _curr_queue_cnt >= _max_queue_size) {
        // Fixed once, so that wake-ups which bring no room do not lengthen the wait.
        long long deadline = nowMs() + QUEUE_WAIT_MS;
        for (;;) {
            long long left = deadline - nowMs();
            if (!_accepting || _curr_queue_cnt < _max_queue_size || left <= 0) break;
            _ras_msg_queue_cnd.timed_wait(static_cast<int>(left));
        }
    }
    if (!_accepting || _curr_queue_cnt >= _max_queue_size) {
        bool full = _accepting;
        // Only a full queue counts as a drop; records refused after finalize do not.
        int dropped = full ? ++_dropped_cnt : _dropped_cnt;
        _ras_msg_queue_mtx.unlock();
        delete msg;
        if (full)
            dprintfx(D_ALWAYS, "%s: RAS: the queue of %s stayed full for %d ms; a record was dropped (%d so far).\n",
                     dprintf_command(), _log_path.c_str(), static_cast<int>(QUEUE_WAIT_MS), dropped);
        return -1;
    }
    _msg_queue.insert_last(msg);
    ++_curr_queue_cnt;
    // Broadcast, since the writer and the waiting prints share this condition, and waking just one
    // thread could pick the wrong one.
    _ras_msg_queue_cnd.broadcast();
    _ras_msg_queue_mtx.unlock();
    return 0;
}

int RASModule::droppedCount() {
    MutexLock held(_ras_msg_queue_mtx);
    return _dropped_cnt;
}

void RASModule::writerBody(void* self) { static_cast<RASModule*>(self)->writeRecords(); }

void RASModule::writeRecords() {
    // Copied once, as the settings are not changed after the constructor.
    RASLogFile::RollPlan plan{_max_log_cnt, _mode, _loading_prog, _interpreter_prog};
    for (;;) {
        UiList<string> batch;
        _ras_msg_queue_mtx.lock();
        while (_curr_queue_cnt == 0 && !_stopping) _ras_msg_queue_cnd.wait();
        // Empty here means stopping as well, so records queued before finalize are still written.
        if (_curr_queue_cnt == 0) {
            _ras_msg_queue_mtx.unlock();
            break;
        }
        while (string* s = _msg_queue.delete_first()) batch.insert_last(s);
        // The queue has its full room again while the batch is being written: with a size of 10,
        // ten more records fit during a long merge.
        _curr_queue_cnt = 0;
        _ras_msg_queue_cnd.broadcast();  // room for the waiting prints
        _ras_msg_queue_mtx.unlock();

        // Read without _ras_file_mtx: finalize clears the pointer only after this thread has
        // reported its end.
        _log_file->write(batch, plan);
        bool open = _log_file->isOpen();
        // Compared first, so that the write lock is taken only when the state has changed.
        if (open != isEnvEnabled()) setEnvReady(open);
    }
    // Nothing of the module is touched after this: finalize may delete it.
    _ras_exit_mtx.lock();
    _writer_done = true;
    _ras_exit_cnd.broadcast();
    _ras_exit_mtx.unlock();
}

// May be called again. It must not run on the writer thread, which would then wait for itself, and
// it can take as long as the last batch and its merges.
void RASModule::finalize() {
    _ras_msg_queue_mtx.lock();
    _accepting = false;
    _stopping = true;
    _ras_msg_queue_cnd.broadcast();
    _ras_msg_queue_mtx.unlock();
    if (writingThreadId >= 0) {
        _ras_exit_mtx.lock();
        while (!_writer_done) _ras_exit_cnd.wait();
        _ras_exit_mtx.unlock();
    }
    RASLogFile* file;
    {
        // Cleared first, so that the timer no longer makes the
        // environment ready again.
        MutexLock held(_ras_file_mtx);
        file = _log_file;
        _log_file = nullptr;
    }
    if (isEnvEnabled()) setEnvReady(false);
    // Null on a second call, which release ignores.
    RASLogFile::release(file);
}

void RASModule::setTimer(RASModuleTimer* timer) {
    MutexLock held(_ras_file_mtx);
    // Only stored: the module's destructor neither stops nor deletes the timer.
    _ras_timer = timer;
}

void RASModule::timerAction() {
    // Held for the whole action, so that finalize cannot give up the file in the middle of an
    // open.
    MutexLock held(_ras_file_mtx);
    if (!_log_file) return;  // finalised
    if (!_log_file->isOpen()) _log_file->open();
    bool open = _log_file->isOpen();
    if (open != isEnvEnabled()) setEnvReady(open);
}
