// The skeleton of every program with a process object: main runs the
// start-up hooks in a fixed order on the main thread and then serves; the
// listeners it starts dispatch received transactions through the process's
// command table. Exactly one process object exists (theNetProcess); the
// program builds it, calls main and deletes it if main returns. The hooks
// run on the main thread (signal hooks on threads of the signal layer);
// the members below are set during start-up and read-only afterwards.
//
// main(argc, argv), holding the configuration lock shared from initialize to
// the end of startThreads:
//   initialize(argc, argv)  keeps the arguments, names the program in
//                           messages, makes the command table
//   config()                init_params()
//   init_printer(0)         opens the log from the log hooks
//   init_userid()           records the process's user
//   set_sigs()              routes the signals
//   startThreads()          starts the listeners
// and then serves until the process exits.
#ifndef QV_FWORK_NET_PROCESS_H
#define QV_FWORK_NET_PROCESS_H

#include "fwork/InetListenInfo.h"
#include "fwork/UnixListenInfo.h"
#include "thread/Event.h"
#include "thread/SignalHooks.h"
#include "util/String.h"

class CommandTable;
class Machine;

class NetProcess : public SignalHooks {
public:
    NetProcess();
    ~NetProcess() override;
    NetProcess(const NetProcess&) = delete;
    NetProcess& operator=(const NetProcess&) = delete;

    // The run; returns only if serve() does (a threaded process ends in
    // exit()). Returns the exit code.
    virtual int main(int argc, char** argv);

    // ---- start-up hooks, in main's order ----
    // Keeps argc/argv, sets the command name of messages to myName() and
    // makes the command table (empty). 0, or nonzero to end main.
    virtual int initialize(int argc, char** argv);
    // Runs init_params().
    virtual void config();
    // Reads the process's settings; nothing here.
    virtual void init_params() {}
    // The log: a log file named by form_logfilename (an empty name keeps
    // standard error) with the mask of get_debugflags and the sizes and
    // switch of the other log hooks. `filedup` is reserved (0).
    virtual void init_printer(int filedup);
    // Records the real and effective user of the process (ids and name).
    virtual void init_userid();
    // Routes the signals the process handles; nothing here.
    virtual void set_sigs() {}
    // Starts the listeners (listen()); nothing else here.
    virtual void startThreads();
    // The process's own listeners; nothing here.
    virtual void listen() {}
    // Serves after start-up: waits until the process exits.
    virtual void serve();

    // ---- identity and listener settings ----
    virtual const char* myName();       // the program's file name
    virtual const char* myDebugName();  // "" : no debug-flag setting of its own
    virtual const char* netprocessService();  // ""
    // Ports of the main stream and datagram listeners; 0 or less: none.
    virtual int netprocessStreamPort() { return 0; }
    virtual int netprocessDgramPort() { return 0; }
    // Paths of the Unix stream and datagram listeners; null: none.
    virtual const char* netprocessUnixPath() { return nullptr; }
    virtual const char* netprocessUnixDgramPath() { return nullptr; }
    // A listener's thread reports its open: 0, or an errno. Nothing here.
    virtual void handleOpenReturn(int) {}
    // Stores `uid` as both the real and the effective user id.
    virtual void setMyEffectiveUid(unsigned uid);
    // Ends the process with `rc` (here: at once). Never returns.
    virtual void exit(int rc);
    // Prints the program's usage; nothing here.
    virtual void usage() {}

    // ---- log settings (init_printer) ----
    // The log file's name; empty: standard error.
    virtual void form_logfilename(string& name);
    // The debug-flag text ("D_ALWAYS" here).
    virtual string get_debugflags();
    // Bytes; 0: no limit. A flood of log lines then rotates the file rather
    // than fill the disk.
    enum { DEFAULT_MAX_LOG_BYTES = 64 * 1024 * 1024 };
    virtual int get_max_log_size() { return DEFAULT_MAX_LOG_BYTES; }
    virtual int get_max_logbuffer_size() { return 0; }  // bytes; 0: no buffer
    virtual int get_trunc_on_open() { return 0; }

    // ---- listeners ----
    // Starts a stream listener on `info` (its own port and address; an
    // InetListenInfo without an address binds the local machine's). 0, or
    // -1 when its thread could not be started.
    int startStreamConnectionThread(ListenInfo* info);
    // The main stream listener: netprocessStreamPort() under
    // netprocessService(), plus a Unix stream listener on
    // netprocessUnixPath() when there is one. -1 when none was started.
    int startStreamConnectionThread();
    // The same under the names a single-threaded process's code uses: a
    // QvSingleNetProcess serves them from its loop instead of a thread.
    // enableUnixConnection() is the main Unix listener at
    // netprocessUnixPath() (-1 without a path); the other form any Unix
    // listener. 0, or -1.
    virtual int enableStreamConnection(ListenInfo* info);
    int enableUnixConnection();
    int enableUnixConnection(UnixListenInfo& info);
    // Closes the Unix listeners (their socket files are removed).
    void closeUnixSockets();
    int startDgramConnectionThread(ListenInfo* info);
    // The main datagram listener (netprocessDgramPort(), and
    // netprocessUnixDgramPath()).
    int startDgramConnectionThread();
    // Ends the framework's own listeners (see ListenInfo) / waits for them.
    virtual void wakeUpListenSockets();
    virtual void waitForListenSockets();

    // The folder a crash's core file goes to ("" : none set). setCoreDir
    // makes it the working directory, so a core lands there; 0, or -1 when
    // none is set or it cannot be entered.
    void setCoreDirectory(const char* path) { core_directory = path; }
    const string& coreDirectory() const { return core_directory; }
    int setCoreDir();

    CommandTable* commandTable() const { return command_table; }
    unsigned realUid() const { return my_real_uid; }
    unsigned effectiveUid() const { return my_effective_uid; }
    const string& userName() const { return user_name; }
    int argCount() const { return arg_count; }
    char** argValues() const { return arg_values; }

    // The process object, null when there is none.
    static NetProcess* theNetProcess;
    // The machine this process runs as: listeners bind its address, queues
    // connect from it and its name goes in our transaction headers. Set at
    // start-up (QvNetProcess::initialize); null until then.
    static Machine* localMachine();
    static void setLocalMachine(Machine* machine);

protected:
    int arg_count = 0;
    char** arg_values = nullptr;
    CommandTable* command_table = nullptr;  // owned
    unsigned my_real_uid = 0;
    unsigned my_effective_uid = 0;
    string user_name;
    string program_name;
    string core_directory;
    // The framework's own listeners (main stream, datagram, Unix).
    InetListenInfo stream_listen_info;
    InetListenInfo dgram_listen_info;
    UnixListenInfo unix_listen_info;
    UnixListenInfo unix_dgram_listen_info;
    Event serving;  // main waits on it after start-up

private:
    // The program's name, and the command name of messages, once.
    void nameProgram(int argc, char** argv);
    bool named = false;
};

#endif
