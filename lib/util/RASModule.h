// A daemon's RAS log writer. Any thread prints records (RASMsg texts); they
// wait on a bounded queue for the module's writer thread, which writes them
// one line each to the log file and, after every `max log count` records,
// has the merge program load the file before it starts the file anew.
// Locks: _ras_flag_sem guards the enable fields, _ras_msg_queue_mtx the
// queue, _ras_file_mtx the log file handle, _ras_ref_lock the count.
// Modules are reference counted: the process's default slot holds one
// reference, getDefRASModule gives its caller another (rel_ref it), and the
// release of the last one finalises and deletes the module. So a module
// replaced by a new configuration ends once nobody uses it.
#ifndef QV_UTIL_RAS_MODULE_H
#define QV_UTIL_RAS_MODULE_H

#include "thread/Condition.h"
#include "thread/Mutex.h"
#include "thread/Semaphore.h"
#include "util/String.h"
#include "util/UiList.h"

class RASLogFile;
class RASModuleTimer;
class RASMsg;

class RASModule {
public:
    // Enable flag bit of job-log entries.
    enum { ENABLE_JOB_LOG = 0x4 };
    // A print waits this long for room in a full queue, then drops its record.
    enum { QUEUE_WAIT_MS = 1000 };

    // `path`: the log file. `max_queue_size` records may wait for the
    // writer; `max_log_cnt` records fill a file. `loading_prog` is run by
    // `interpreter_prog` on a full file; an interpreter that is not an
    // absolute path (the daemons pass "python") is replaced by
    // MailSettings::rasInterpreter(), so nothing is ever found through PATH.
    // `mode` opens the file after a roll ("w" starts it empty); the first
    // open appends, keeping records no merge has loaded yet. The module
    // starts with no reference, disabled, and with its environment ready
    // when the log could be opened and the writer started.
    RASModule(const char* path, int max_queue_size, int max_log_cnt, const char* loading_prog,
              const char* interpreter_prog, const char* mode);
    RASModule(const RASModule&) = delete;
    RASModule& operator=(const RASModule&) = delete;

    // The default slot takes a reference on `module` (null empties it) and
    // releases the module it held.
    static void setDefRASModule(RASModule* module);
    // The default with a reference taken for the caller, or null.
    static RASModule* getDefRASModule();
    int get_ref();
    // At 0 the module is finalised and deleted; the caller must not touch
    // it after a return of 0.
    int rel_ref();

    // The enable tests, each under _ras_flag_sem (shared), traced.
    bool isEnvEnabled();  // the environment is ready
    bool getEnable();     // ready and enabled
    bool isEnabledJL();   // ready, enabled and ENABLE_JOB_LOG set
    // Under _ras_flag_sem (exclusive), traced.
    void setEnable(bool on);
    // Reads the RAS trace flags setting: numbers (decimal or 0x hex)
    // separated by blanks, tabs or commas, or'ed into the enable flags; the
    // module is enabled when the result is not 0. Unknown words are logged.
    void processTraceFlags(const char* flags);

    // A job-log entry: when enabled, queues a copy of m's text and returns
    // its length; -1 when disabled or when the record was dropped. The
    // function and line are not used.
    int printMsg(RASMsg* m, const char* function, int line);
    // An event for the event analysis toolkit: written whenever the
    // environment is ready; a disabled module is enabled for the call and
    // disabled again. The text's length, or -1.
    int printVEMBMsg(RASMsg* m);
    // Takes `msg` over. 0 when queued; -1 when the module is finalised or
    // the queue stayed full for QUEUE_WAIT_MS (the record is dropped,
    // counted and logged).
    int queueMsg(string* msg);
    int droppedCount();

    // Stops taking records, has the writer write what is queued and waits
    // until it has ended. Later prints return -1. May be called more than
    // once, from any thread but the writer.
    void finalize();

    // The daemon's RAS timer, recorded (not owned).
    void setTimer(RASModuleTimer* timer);
    // The timer's work: a log that could not be opened is tried again, and
    // the environment follows whether it is open.
    void timerAction();

    const string& logPath() const { return _log_path; }

private:
    ~RASModule();  // through rel_ref only

    static void writerBody(void* self);
    void writeRecords();
    void setEnvReady(bool ready);

    string _log_path;
    static RASModule* defaultRASModule;  // guarded by the default slot's lock (RASModule.cpp)
    string _mode;
    string _loading_prog;
    string _interpreter_prog;
    RASModuleTimer* _ras_timer;  // guarded by _ras_file_mtx
    int _max_queue_size;
    int _max_log_cnt;
    int _curr_queue_cnt;  // guarded by _ras_msg_queue_mtx

    // Guarded by _ras_flag_sem.
    bool _is_env_ready;
    bool _is_enable_init;
    int _enable_flag_init;
    bool _is_enable;
    int _enable_flag;

    // Guarded by _ras_msg_queue_mtx.
    UiList<string> _msg_queue;
    bool _accepting;
    bool _stopping;
    int _dropped_cnt;

    int writingThreadId;  // -1 when no writer runs
    bool _writer_done;    // guarded by _ras_exit_mtx
    RASLogFile* _log_file;  // guarded by _ras_file_mtx; the writer uses it until it ends

    Mutex _ras_file_mtx;
    Mutex _ras_msg_queue_mtx;
    Mutex _ras_exit_mtx;
    Condition _ras_msg_queue_cnd;  // a record was queued, room was made, or the writer must stop
    Condition _ras_exit_cnd;       // the writer has ended
    Semaphore _ras_flag_sem;
    Mutex _ras_ref_lock;
    int _ras_ref_count;
};

#endif
