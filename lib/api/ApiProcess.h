// The process object of a program that uses the library's interfaces (the
// commands, the run proxy, qvspawn): a single-threaded process whose
// queues deliver in the caller's thread. One per process, made by create
// (or, for the resource manager interface, by the first qvr_init_resmgr).
// It registers no signals: every signal keeps its default action, so
// Ctrl-C ends a command that waits on a daemon. The return-data members
// serve the commands that wait for a daemon's results on a port of their
// own; their issues fill them.
#ifndef QV_API_API_PROCESS_H
#define QV_API_API_PROCESS_H

#include <vector>

#include "fwork/QvSingleNetProcess.h"
#include "thread/Mutex.h"
#include "util/String.h"

class ListenInfo;
class QvConfig;
class ReturnData;
class SynchronizationEvent;

class ApiProcess : public QvSingleNetProcess {
public:
    ~ApiProcess() override;

    // The process's API object, made on the first call. With `read_config`
    // 1 a new object runs the start-up (the installation's configuration,
    // host map, local machine, security); a configuration that cannot be
    // read leaves the object without one (QvConfig::this_cluster null), for
    // the caller to report. Throws a new QvError when the process already
    // has a process object of another kind.
    static ApiProcess* create(int read_config);
    // The object create made, null before.
    static ApiProcess* theApiProcess;

    // Whether the start-up found a configuration (false on a failed read or
    // before it ran).
    bool hasConfiguration() const { return config_read; }

    // The API flavour of the configuration object.
    QvConfig* allocateConfig() override;
    // Nothing: no signal is registered (see above).
    void set_sigs() override {}
    // NetProcess's default (nothing to listen on until a command asks).
    void startThreads() override {}

    // The start-up as QvNetProcess's, except that a configuration that
    // cannot be read is not fatal (hasConfiguration() tells).
    int initialize(int argc, char** argv) override;

    // ---- return data (the commands that wait for a daemon's results) ----
    ListenInfo* listen_info = nullptr;      // owned: its socket goes with it
    SynchronizationEvent* sync = nullptr;   // owned: the timer's event
    int listenSocket = -1;                  // closed when above 0
    std::vector<ReturnData*> returnDataList;  // one reference on each
    Mutex transaction_mutex;
    string processEuidName;
    string configFileName;

protected:
    ApiProcess();
    // Runs the start-up once (main); a second call does nothing.
    void startUp();

    // The object being made records itself here.
    static void install(ApiProcess* process);

private:
    bool started = false;
    bool config_read = false;
};

#endif
