/*
 * Plays the answering side of the check: it takes its ports, log and lifetime from the command
 * line, enters the ping command in the table, then listens with a watchdog running beside the
 * listener. The port and the log file are set before SelfCheckProcess::initialize because the base
 * class hands them to the framework.
 */
#include "SelfCheckReceiver.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "SelfCheckTransactions.h"
#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

int SelfCheckReceiver::initialize(int argc, char** argv) {
    // Six counts the program name, --receiver and the four values, in the order
    // SelfCheckSender::startReceiver passes them.
    if (argc != 6 || strcmp(argv[1], "--receiver") != 0) {
        dprintfx(D_ALWAYS, "qvselfcheck: the receiver is started by qvselfcheck itself.\n");
        return 2;
    }
    stream_port = atoi(argv[2]);
    CheckPingIn::sender_port = atoi(argv[3]);
    log_file = argv[4];
    seconds_to_live = atoi(argv[5]);
    int rc = SelfCheckProcess::initialize(argc, argv);
    if (rc != 0) return rc;
    commandTable()->set(SELF_CHECK_CODE, "CheckPing", CommandDriver<CheckPingIn>::run);
    return 0;
}

void SelfCheckReceiver::startThreads() {
    startStreamConnectionThread();
    Thread::start(watchdog, this, Thread::NO_CONFIG_LOCK_AT_STARTUP, "self-check watchdog");
}

void SelfCheckReceiver::handleOpenReturn(int rc) {
    if (rc == 0) {
        dprintfx(D_ALWAYS, "qvselfcheck receiver: listening on port %d.\n", stream_port);
        return;
    }
    dprintfx(D_ALWAYS, "qvselfcheck receiver: cannot listen on port %d (errno %d).\n",
             stream_port, rc);
    exit(3);
}

void SelfCheckReceiver::watchdog(void* self) {
    SelfCheckReceiver* receiver = static_cast<SelfCheckReceiver*>(self);
    // Ten sleeps of 100 ms make one second, so a lifetime of 35 s takes 350 rounds.
    for (int waited = 0; waited < receiver->seconds_to_live * 10; waited++) usleep(100000);
    dprintfx(D_ALWAYS, "qvselfcheck receiver: no end after %d s; ending.\n",
             receiver->seconds_to_live);
    receiver->exit(4);
}
