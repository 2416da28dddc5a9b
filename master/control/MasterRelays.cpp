// The control orders the master passes on to its daemons and the managers.
// Each destination is reached only while its slot is filled (the daemon
// list lock held shared while the slots are looked at and the transactions
// queued); the queues send on their own threads, so no relay waits for a
// daemon.
#include <signal.h>

#include "DaemonProcess.h"
#include "Master.h"
#include "RelayTransactions.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "job/CtlParms.h"
#include "util/Dprintf.h"
#include "util/Printer.h"
#include "util/QvLockDumper.h"

namespace {

// The daemon mask bits of a drain or resume.
const int SCHEDD_BIT = 1;
// The bits combine: a mask of 5 names both daemons, and a mask of 2 names neither.
const int STARTD_BIT = 4;

// The cast yields null both when there is no local machine and when its record is of another type,
// so callers must test the result.
QvMachine* localQvMachine() { return dynamic_cast<QvMachine*>(NetProcess::localMachine()); }

// On one of the local machine's daemon queues; released when there is no
// local machine record.
void toLocal(int (QvMachine::*queue)(OutboundTransAction*), OutboundTransAction* t) {
    QvMachine* local = localQvMachine();
    if (local) {
        (local->*queue)(t);
    } else {
        // Nothing holds a transaction that was not queued. Taking one reference and dropping it
        // again lets the count fall to zero, which frees it.
        t->get_ref("relay");
        t->rel_ref("relay");
    }
}

void toStartd(OutboundTransAction* t) { toLocal(&QvMachine::queueStartd, t); }

void toSchedd(OutboundTransAction* t) { toLocal(&QvMachine::queueSchedd, t); }

}  // namespace

// Call this with the daemon list lock held, as the answer is only good while the slots cannot
// change. The vector may be shorter than MAX_DAEMON_COUNT, so both limits are tested before the
// slot is read.
bool Master::slotFilled(int slot) {
    return slot >= 0 && slot < MAX_DAEMON_COUNT && slot < daemon_processes.size() &&
           daemon_processes[slot] != nullptr;
}

// Queues one order for each daemon that is named in the mask and has a filled slot. With mask 5
// and an empty schedd slot, only the startd gets one. When NotFlag is set nothing is sent.
void Master::sendToDaemons(int code, int mask) {
    if (NotFlag) return;
    daemon_list_lock.pr();
    if ((mask & STARTD_BIT) && slotFilled(STARTD))
        toStartd(new RelayedControlCommand(code, QV_XactStartd));
    if ((mask & SCHEDD_BIT) && slotFilled(SCHEDD))
        toSchedd(new RelayedControlCommand(code, QV_XactSchedd));
    daemon_list_lock.v();
}

void Master::sendDrainCommand(int mask) { sendToDaemons(DrainCmd, mask); }

void Master::sendResumeCommand(int mask) { sendToDaemons(ResumeCmd, mask); }

// The order is meant for the startd alone, so there is no mask; with its slot empty nothing is
// queued.
void Master::sendSuspendCommand() {
    daemon_list_lock.pr();
    if (slotFilled(STARTD)) toStartd(new RelayedControlCommand(SuspendCmd, QV_XactStartd));
    daemon_list_lock.v();
}

void Master::sendFlushCommand() { queueNegotiator(new RelayedControlCommand(FlushCmd, QV_XactCM)); }

// Sends a class list to the startd. The reference taken here keeps the parameters alive until the
// method ends, and the transaction takes its own in its constructor, so they also outlive this
// call while the order waits in the queue.
void Master::sendClassCommand(int code, int to, CtlParms* parms) {
    const char* word = code == DrainClassCmd ? "DRAINCLASS" : "RESUMECLASS";
    parms->get_ref("sendClassCommand");
    Vector<string>& classes = parms->command_list;
    // The size is tested before the first entry is read. An empty first name counts as an empty
    // list, whatever follows it, and only a resume leaves a trace of that.
    if (classes.size() == 0 || classes[0].empty()) {
        if (code == ResumeClassCmd)
            dprintfx(D_ALWAYS, "Class list for ResumeClassCommand is empty, not sending "
                               "ResumeClassCommand to StartD\n");
    } else {
        daemon_list_lock.pr();
        // The destination is compared as a whole value, not as a mask: 5 contains the startd bit
        // but is still traced as unknown.
        if (to != STARTD_BIT)
            dprintfx(D_FULLDEBUG, "Unknown destination for the %s command \n", word);
        else if (slotFilled(STARTD))
            toStartd(new RelayedControlCommand(code, QV_XactStartd, parms));
        daemon_list_lock.v();
    }
    parms->rel_ref("sendClassCommand");
}

void Master::sendDrainClassCommand(int to, CtlParms* parms) { sendClassCommand(DrainClassCmd, to, parms); }

void Master::sendResumeClassCommand(int to, CtlParms* parms) { sendClassCommand(ResumeClassCmd, to, parms); }

// As with the class orders, the parameters are held for the length of the call and the queued
// transaction keeps a reference of its own.
void Master::sendAcctEventCommand(CtlParms* parms) {
    parms->get_ref("sendAcctEventCommand");
    daemon_list_lock.pr();
    if (slotFilled(STARTD)) toStartd(new RelayedControlCommand(AcctEventCmd, QV_XactStartd, parms));
    daemon_list_lock.v();
    parms->rel_ref("sendAcctEventCommand");
}

// Every receiver gets a new transaction, because the queue it is placed on owns it. Holding the
// lock across all the tests gives one consistent view of the slots. The keyboard daemon's slot is
// not among the receivers.
void Master::sendToAllDaemons(int code) {
    daemon_list_lock.pr();
    if (slotFilled(CM)) queueNegotiator(new RelayedControlCommand(code, QV_XactCM));
    if (slotFilled(SCHEDD)) toSchedd(new RelayedControlCommand(code, QV_XactSchedd));
    if (slotFilled(STARTD)) toStartd(new RelayedControlCommand(code, QV_XactStartd));
    if (slotFilled(REGMGR)) queueRegionalManager(new RelayedControlCommand(code, QV_XactRegMgr));
    if (slotFilled(RESD)) queueResourceManager(new RelayedControlCommand(code, QV_XactResd));
    daemon_list_lock.v();
}

// The master dumps its own buffer first and then relays the order. A failed or empty dump is only
// traced, so the daemons are still asked for theirs.
void Master::sendDumplogsCommand() {
    const char* label = "void Master::sendDumplogsCommand()";
    if (NotFlag) return;
    Printer* printer = Printer::getDefPrinter();
    if (printer != nullptr) {
        int rc = printer->dumpLogsToFile();
        if (rc == -3)
            dprintfx(D_ALWAYS, "%s: The logging buffer is disabled.\n", label);
        else if (rc == -4)
            dprintfx(D_ALWAYS, "%s: The logging buffer is empty.\n", label);
        else if (rc != 0)
            dprintfx(D_ALWAYS, "%s: Failed to dump logs in buffer to file.\n", label);
        // Gives back the reference that came with getDefPrinter; each path that obtained a printer
        // has to do this.
        printer->rel_ref();
    }
    sendToAllDaemons(DumplogsCmd);
}

void Master::sendDumplocksCommand() {
    const char* label = "void Master::sendDumplocksCommand()";
    if (NotFlag) return;
    // The lock covers both the null test and the dump, so the dumper cannot go away between them.
    // It is released before the relay takes the daemon list lock, so the two are not held
    // together.
    QvLockDumper::lockLockDumper();
    if (QvLockDumper::lockDumper == nullptr)
        dprintfx(D_ALWAYS, "%s: The locking dump is disabled.\n", label);
    else if (QvLockDumper::lockDumper->dumpToFile() < 0)
        dprintfx(D_ALWAYS, "%s: Failed to dump locking trace to file.\n", label);
    QvLockDumper::unlockLockDumper();
    sendToAllDaemons(DumplocksCmd);
}

// The startd and schedd are always considered; the central manager and the regional manager only
// when `managers` is true. The resource manager gets no switches from here.
void Master::sendSwitch(int code, int on, bool managers) {
    daemon_list_lock.pr();
    if (slotFilled(STARTD)) toStartd(new BinaryControlCommand(code, QV_XactStartd, on));
    if (slotFilled(SCHEDD)) toSchedd(new BinaryControlCommand(code, QV_XactSchedd, on));
    if (managers && slotFilled(CM)) queueNegotiator(new BinaryControlCommand(code, QV_XactCM, on));
    if (managers && slotFilled(REGMGR))
        queueRegionalManager(new BinaryControlCommand(code, QV_XactRegMgr, on));
    daemon_list_lock.v();
}

// Relays the switch first, even when the master's own printing already has the wanted state.
// Without a printer the answer is 1, as if printing had been on.
int Master::enableLogs(int on) {
    sendSwitch(ControlLogCmd, on, true);
    Printer* printer = Printer::getDefPrinter();
    if (printer == nullptr) return 1;
    bool was_on = printer->printEnabled();
    if (was_on && on == 0) {
        // The farewell line has to be printed before printing goes off, and the resuming line
        // after it is back on; otherwise neither would appear.
        dprintfx(D_ALWAYS, "Logs being turned off\n\n--------------------\n\n");
        printer->enablePrint(0);
    } else if (!was_on && on != 0) {
        printer->enablePrint(on);
        dprintfx(D_ALWAYS, "++++++++++++++++++++\n\nResuming logs\n");
    }
    printer->rel_ref();
    return was_on ? 1 : 0;
}

// The daemons are told even when the master has no cluster record; only the master's own setting
// is then left alone.
void Master::enableSavelogs(int on) {
    sendSwitch(ControlSavelogCmd, on, true);
    QvCluster* cluster = QvConfig::this_cluster;
    if (cluster == nullptr) return;
    dprintfx(D_ALWAYS, on ? "Request received to resume save logs\n" : "Request received to disable save logs\n");
    cluster->setSavelogsEnabled(on);
}

// Accounting switches go to the schedd only, so sendSwitch, which also addresses the startd, is
// not used.
void Master::enableAccounting(int on) {
    daemon_list_lock.pr();
    if (slotFilled(SCHEDD)) toSchedd(new BinaryControlCommand(ControlAccountingCmd, QV_XactSchedd, on));
    daemon_list_lock.v();
}

void Master::enableReservationAccounting(int on) {
    daemon_list_lock.pr();
    if (slotFilled(SCHEDD))
        toSchedd(new BinaryControlCommand(ControlReservationAccountingCmd, QV_XactSchedd, on));
    daemon_list_lock.v();
}

// The master handles the signal itself before passing it on. Each sendSignal takes the record's
// own lock while the list lock is held, so code that needs both must take the list lock first.
void Master::handleSigusr2() {
    QvNetProcess::handleSigusr2();
    daemon_list_lock.pr();
    for (int slot = 0; slot < MAX_DAEMON_COUNT && slot < daemon_processes.size(); slot++)
        if (daemon_processes[slot] != nullptr) daemon_processes[slot]->sendSignal(SIGUSR2);
    daemon_list_lock.v();
}
