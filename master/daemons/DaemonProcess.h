// The master's record of one supervised daemon: what to run, with which
// arguments, where its log is and how often it may be restarted. A record is
// reference counted: its slot holds one reference, its watcher thread
// another. The watcher runs the program as a child in a process group of its
// own, waits for it to end, reports the death and starts it again until the
// restart limit is reached or the master stops it (terminateDaemon).
//
// Lock order: the master's daemon_list_lock, then a record's _lock. The
// watcher holds _lock while it spawns and examines a result, never while it
// waits for the child, so the signals and the restart count reach the record
// meanwhile.
#ifndef QV_MASTER_DAEMON_PROCESS_H
#define QV_MASTER_DAEMON_PROCESS_H

#include <vector>

#include "thread/Event.h"
#include "thread/Semaphore.h"
#include "util/Process.h"
#include "util/String.h"

class DaemonProcess : public Process {
public:
    enum daemon_term_rc {
        MASTER_DIRECTED_TERMINATION = 0,
        INSUFFICIENT_MEMORY = 1,
        RESTARTS_EXCEEDED = 2,
        UNSPECIFIED_TERMINATION = 3,
    };
    // The operating-system error log codes of the watcher and validation.
    enum : unsigned {
        VALIDATION_ERROR_CODE = 2117244977u,
        STARTED_CODE = 2938594518u,
        DIED_CODE = 4258658874u,
    };

    DaemonProcess();
    ~DaemonProcess() override;

    // A new record of the slot's class (Master::daemon_index), reference
    // count 0; null for any other value.
    static DaemonProcess* allocateDaemonProcess(int slot);

    void exec_failure() override;
    // In the child: a process group of its own.
    void initialize() override;

    // 1 when the daemon can be started, -1 when not (logged); reloads the
    // record from the configuration first.
    virtual int validate();
    // Starts the child; its pid, or a negative value.
    virtual int spawn();
    int get_ref(const char* label);
    int rel_ref(const char* label);
    int display_ref();
    // Fills the record from the configuration in force.
    virtual void configParms();
    // The watcher's end: anything but MASTER_DIRECTED_TERMINATION shuts the
    // master down.
    virtual void endDaemon(daemon_term_rc rc);

    // The watcher thread (none with the master's -n).
    void startDaemonThread();
    static void startDaemon(void* record);
    daemon_term_rc runDaemon();

    void reconfigDaemon();
    void terminateDaemon();
    void sendSignal(int sig);
    void decrementRestartCount();

    // The child's argument list after argument 0.
    virtual std::vector<string> arguments();

    const string& name() const { return _name; }
    const string& executable() const { return _executable; }
    const string& log() const { return _log; }
    const string& coredumpdir() const { return _coredumpdir; }
    int restarts();
    // Waits until no child of this record runs.
    void waitForEnd() { _event.wait(); }

protected:
    // The program, log and core-dump folder of `kind` (e.g. "SCHEDD":
    // SCHEDD, SCHEDD_LOG, SCHEDD_COREDUMP_DIR).
    void configure(const char* name, const char* kind);
    void errorLog(unsigned code, const string& text);

    string _name;
    string _executable;
    string _log;
    string _coredumpdir;
    Semaphore ref_lock;
    int ref_count = 0;
    Semaphore _lock;
    Event _event;
    string _comm_directory;
    int _restarts_per_hour = 0;
    int _runs_here = 1;
    int _restarts = 0;
    // The child's pid as spawned (Process's pid is -1 once it ended).
    int spawned_pid = -1;
};

class CMProcess : public DaemonProcess {
public:
    void configParms() override;
};
class ScheddProcess : public DaemonProcess {
public:
    void configParms() override;
};
class StartdProcess : public DaemonProcess {
public:
    int validate() override;
    int spawn() override;
    void configParms() override;
    std::vector<string> arguments() override;

protected:
    int _start_drained = 0;
};
class KbddProcess : public DaemonProcess {
public:
    void configParms() override;
};
class RegMgrProcess : public DaemonProcess {
public:
    void configParms() override;
};
class ResMgrProcess : public DaemonProcess {
public:
    void configParms() override;
};
// Never in a slot: validates the starter program with the start daemon.
class StarterProcess : public DaemonProcess {
public:
    void configParms() override;
};

#endif
