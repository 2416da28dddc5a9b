/*
 * Gives a test daemon its shared start-up: the configurator and the ping entry at set-up, then the
 * listener thread and the log lines that tests can wait for.
 */
#include "TestDaemonProcess.h"

#include <stdlib.h>

#include "config/ShmConfigurationReader.h"
#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "support/PingTransaction.h"
#include "util/Dprintf.h"

namespace qvharness {

int TestDaemonProcess::initialize(int argc, char** argv) {
    // In a build tree the configurator is not beside the library.
    const char* configurator = getenv("QV_TEST_CONFIGURATOR");
    // Done before the framework's initialize, which reads the configuration; an empty variable
    // counts as unset.
    if (configurator != nullptr && *configurator != '\0')
        ShmConfigurationReader::setConfiguratorProgram(configurator);
    int rc = QvNetProcess::initialize(argc, argv);
    // Only a process that initialized gets the entry; otherwise the framework's code goes back
    // unchanged.
    if (rc == 0) commandTable()->set(PING, "Ping", CommandDriver<PingInbound>::run);
    return rc;
}

void TestDaemonProcess::startThreads() {
    startStreamConnectionThread();
    dprintfx(D_ALWAYS, "%s started\n", tag);
}

void TestDaemonProcess::handleOpenReturn(int rc) {
    dprintfx(D_ALWAYS, "%s listening rc=%d\n", tag, rc);
}

int runTestDaemon(TestDaemonProcess* daemon, int argc, char** argv) {
    int rc = daemon->main(argc, argv);
    // Takes ownership, so the daemon must come from new.
    delete daemon;
    return rc;
}

}  // namespace qvharness
