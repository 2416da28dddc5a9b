#include "api/ApiProcess.h"

#include <errno.h>
#include <unistd.h>

#include "api/QvConfigApi.h"
#include "api/ResourceManagerApiProcess.h"
#include "fwork/ListenInfo.h"
#include "job/ReturnData.h"
#include "thread/SynchronizationEvent.h"
#include "util/QvError.h"

ApiProcess* ApiProcess::theApiProcess = nullptr;

ApiProcess::ApiProcess() : QvSingleNetProcess(2) {}

ApiProcess::~ApiProcess() {
    delete listen_info;
    listen_info = nullptr;
    delete sync;
    sync = nullptr;
    if (listenSocket > 0) close(listenSocket);
    listenSocket = -1;
    for (ReturnData* data : returnDataList) data->rel_ref("ApiProcess::~ApiProcess");
    returnDataList.clear();
    if (theApiProcess == this) theApiProcess = nullptr;
}

void ApiProcess::install(ApiProcess* process) {
    if (QvNetProcess::theQvNetProcess != nullptr && QvNetProcess::theQvNetProcess != process)
        throw new QvError("The process already has a process object; it cannot make an API process.");
    theApiProcess = process;
}

ApiProcess* ApiProcess::create(int read_config) {
    if (theApiProcess == nullptr) {
        if (QvNetProcess::theQvNetProcess != nullptr)
            throw new QvError("The process already has a process object; it cannot make an API process.");
        // The one kind there is, so that a later qvr_init_resmgr of the
        // process finds its object made.
        install(ResourceManagerApiProcess::make());
    }
    if (read_config) theApiProcess->startUp();
    return theApiProcess;
}

QvConfig* ApiProcess::allocateConfig() { return new QvConfigApi(); }

int ApiProcess::initialize(int argc, char** argv) {
    // A command reports a missing configuration itself (2512-023), after
    // the reasons the read logged.
    config_read = QvNetProcess::initialize(argc, argv) == 0;
    return 0;
}

void ApiProcess::startUp() {
    if (started) return;
    started = true;
    // The program's own name, for the messages the framework writes.
    char* argv[] = {program_invocation_name, nullptr};
    QvSingleNetProcess::main(1, argv);
}
