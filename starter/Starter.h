// Quivr_starter's process object: the one program a start daemon runs as
// root for each step on its machine. It checks its command line, offers
// itself to its start daemon (or asks for its step), then waits on the
// single-threaded loop for the step, its orders and its signals, and ends
// through exit() with one of the codes below. One object per process
// (theStarter); everything runs on the loop's one thread.
#ifndef QV_STARTER_STARTER_H
#define QV_STARTER_STARTER_H

#include "fwork/QvSingleNetProcess.h"
#include "fwork/InetListenInfo.h"
#include "fwork/UnixListenInfo.h"
#include "thread/SynchronizationEvent.h"
#include "thread/Timer.h"
#include "util/String.h"

class FileDesc;
class Job;
class JobMgr;
class NetRecordStream;
class OutboundTransAction;
class Step;
class Starter;

// The orphan check's timer event: post_ready runs check_orphan.
class OrphanTimerEvent : public SynchronizationEvent {
public:
    explicit OrphanTimerEvent(Starter* starter) : starter(starter) {}
    void post_ready() override;
    Starter* starter;
};

class Starter : public QvSingleNetProcess {
public:
    enum exit_code {
        EXIT_OK = 0,
        EXIT_VERSION_ONLY = 1,
        EXIT_NO_PROTOCOL = 2,
        EXIT_INVALID_PROTOCOL = 3,
        EXIT_INCORRECT_PROTOCOL = 4,
        EXIT_USAGE = 5,
        EXIT_NO_STEP_ID = 6,
        EXIT_NO_JOB = 7,
        EXIT_TRANSACTION_ERROR = 8,
        EXIT_INCORRECT_COMM_DIR = 9,
        EXIT_EARLY_VACATE_ORDER = 10,
    };
    typedef enum starter_mode { NORMAL = 0, RECOVERY = 1 } StarterMode_t;
    typedef enum return_code { RC_OK = 0, RC_FAIL = 1, RC_RETRY = 2 } ReturnCode_t;

    // The starter protocol of this release (-p) and the general protocol
    // level the version banner prints.
    static const int STARTER_PROTOCOL = 231;
    static const int PROTOCOL_LEVEL = 230;

    explicit Starter(int daemon_flag);
    ~Starter() override;

    static Starter* theStarter;
    // Starts most log lines: "<Uninitialized Job>" until the step is known.
    static string step_id;

    // ---- framework hooks, in slot order ----
    void startThreads() override;
    void exit(int status) override;
    int initialize(int argc, char** argv) override;
    void config() override;
    void set_sigs() override;
    void usage() override;
    const char* netprocessUnixPath() override { return startd_unix_path.c_str(); }
    const char* myName() override;
    void init_printer(int filedup) override;
    void form_logfilename(string& name) override;
    const char* myDebugName() override { return "STARTER"; }
    void init_userid() override;
    void check_orphan() override;
    const char* myDCEName() override;
    QvConfig* allocateConfig() override;
    void set_reconfig_adapters() override { theStarter->reconfig_adapters = 1; }
    int get_reconfig_adapters() override { return theStarter->reconfig_adapters; }
    void clear_reconfig_adapters() override { theStarter->reconfig_adapters = 0; }
    void set_dynamic_adapters() override { theStarter->dynamic_adapters = 1; }
    int get_dynamic_adapters() override { return theStarter->dynamic_adapters; }
    void clear_dynamic_adapters() override { theStarter->dynamic_adapters = 0; }
    void handleSigquit() override;
    void handleSigint() override;
    void handleSigterm() override;
    void handleSighup() override;
    void handleSigtstp() override;
    void handleSigusr1() override;
    void handleSigusr2() override;
    void handleSigcont() override;

    // ---- the starter's own ----
    void enableOrphanTimer();
    void reportCommDirError();
    void setCoreDumpHandlers();
    void shutdown() override;
    // The administrator as the real and effective user of the calling
    // process (its prolog and epilog children call it). 0, or -1.
    int setQuivrUid();
    // Sends `t` (the caller's, given over) to the start daemon: its Unix
    // socket first, its stream port after four failures there. RC_FAIL
    // when it failed on both, else RC_OK.
    ReturnCode_t enqueueToStartd(OutboundTransAction* t);
    void jobLimitExceeded(int limit);
    // Adopts a received job (given over): its step checked, the orphan
    // check ended, then processJob. Ends the process on a job it cannot take.
    void assignJob(Job* job);
    // Makes step_id and the job manager the step's mode needs, and starts
    // (or, with -r, takes over) the step. 0; an unrunnable step ends the
    // process.
    int processJob();
    // "<job id up to its first '.'>.<job number>.<step number>".
    static string stepIdOf(const Job& job, const Step& step);
    // Whether the stream's verified sender may use the user-class entries:
    // root, the administrator, or the owner of the step's job (never an
    // unknown uid; before a job only the first two).
    int fromOwnerOrDaemon(const NetRecordStream& stream);

    // ---- the step's sockets (sockets/) ----
    // The step's transaction socket "<COMM>/.<step id>_child_sun", and for a
    // supercomputer step also "<COMM>/.<pid>_child_sun" (mode 0777), both
    // the job owner's. 0; 1 with the message in `msg` when either failed.
    int childListenSocket(Step* step, string& msg);
    // The descriptor-passing socket "<COMM>/.<pid>_pos_sun", the
    // administrator's, watched by the loop. 0; 1 with the message in `msg`.
    int enableBaseUnixSocket(string& msg);
    // The loop's callback of that socket (`info` is its listener).
    static void baseUnixSocketReady(void* info);
    // One connection on it: its command word, then the passed descriptor.
    void startBaseUnixConnection(UnixListenInfo* info);
    // Takes the descriptor passed on the accepted `connection` (its
    // deadline set) and hands it to the job manager by `cmd`.
    void receiveOpenSocket(FileDesc& connection, int cmd);
    // A TCP listener whose transactions the loop dispatches: its port, or
    // -1 for none (or when it could not be opened).
    int enableMasterListenSocket(InetListenInfo* info);

    JobMgr* jobMgr() { return job_mgr; }
    JobMgr* getJobMgr() { return job_mgr; }
    ReturnCode_t cmdStatus() const { return cmd_status; }
    void cmdStatus(ReturnCode_t code) { cmd_status = code; }
    const string& getFreezerDir() const { return qv_freezer_dir; }
    const string& get_startd_pid() const { return startd_pid; }
    const string& get_starter_pid() const { return starter_pid; }
    const string& childUnixPath() const { return child_unix_path; }
    StarterMode_t starterMode() const { return _mode; }
    void starterMode(StarterMode_t mode) { _mode = mode; }
    int orphanIntervalMs();

    int number_of_networks = -1;
    Timer orphan_timer;
    OrphanTimerEvent orphan_timer_event;
    JobMgr* job_mgr = nullptr;
    Job* job = nullptr;
    string passed_protocol;
    string qv_freezer_dir;
    string step_id_arg;
    string log_name;
    StarterMode_t _mode = NORMAL;
    UnixListenInfo listen_info;
    UnixListenInfo listen_hx_info;
    UnixListenInfo base_listen_info;
    string child_unix_path;
    string startd_unix_path;
    ReturnCode_t cmd_status = RC_OK;
    int reconfig_adapters = 0;
    int dynamic_adapters = 0;
    string startd_pid;
    string starter_pid;

private:
    // The options from argv[1] on; ends the process for -v and option errors.
    void parseOptions(int argc, char** argv);
    void printVersion();
    void fillCommandTable();
    // Protocol and communication directory checks (config steps 4 and 5).
    void checkProtocol();
    void checkCommDirectory();
    // Removes the log file when it has a name (an early end leaves none).
    void removeLog();

    bool comm_passed = false;  // -c gave the communication directory
};

#endif
