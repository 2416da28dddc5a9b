/*
 * Routes a checkpoint order to the start daemon and its failures back to the requester. The order
 * thread runs runCkptOrder, which looks the step up, locks it and has startCkpt queue the order;
 * if delivery fails, ckptOrderFailure takes the same lock and undoes the marks or vacates the
 * step. Failure texts go through sendStartError to sendCkptResult, which picks the local or the
 * remote route. The step's ckptInProgress and ckptCmdPort marks are shared by these paths and
 * change only under the step lock.
 */
#include "ScheddCkptParms.h"

#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/Machine.h"
#include "job/CkptOrderOutboundTransaction.h"
#include "job/CkptUpdateData.h"
#include "job/CkptUpdateOutboundTransactions.h"
#include "job/StepVars.h"
#include "util/Dprintf.h"

const char* const CKPT_ORDER_LABEL = "ScheddCkptOrder";

// The port test comes before the route is chosen, so -1, the value the failure paths store in the
// step, ends the call even when `remote` is given. Port 0 counts as a waiting requester.
void sendCkptResult(CkptUpdateData* update, const string& host, int port, const RemoteCmdParms* remote,
                    const char* unknown_text) {
    if (port < 0) return;
    const char* sid = update->step_id.c_str();
    if (remote == nullptr) {
        Machine* m = host.empty() ? nullptr : Machine::get_machine(host.c_str());
        if (m == nullptr) {
            dprintfx(D_ALWAYS, unknown_text, sid, host.c_str());
            return;
        }
        Machine::queueTransaction(
            m, "API", port, new CkptUpdateOutboundTransaction(update, QV_XactSchedd, QV_XactAPI, CKPT_RETRY_LIMIT),
            SockStream, 0);
        return;
    }
    // The update gets its own copy of the return route, and the daemon's name is read from that
    // copy. The caller can therefore drop its remote parameters as soon as this returns, as
    // tellRequester does.
    update->remoteParms(remote->copyReturnRoute());
    const string& inbound = update->remoteParms()->remote_inbound_schedd;
    QvMachine* m = inbound.empty() ? nullptr : dynamic_cast<QvMachine*>(Machine::get_machine(inbound.c_str()));
    if (m == nullptr) {
        dprintfx(D_ALWAYS, "%s Unable to send CkptUpdate transaction to host %s, machine object not found.\n", sid,
                 inbound.c_str());
        return;
    }
    m->queueSchedd(new RemoteCkptUpdateOutboundTransaction(update, CKPT_RETRY_LIMIT));
}

void ScheddCkptParms::sendStartError(const string& text) {
    if (port < 0) return;
    CkptUpdateData* update = new CkptUpdateData();
    // This reference keeps the update alive through sendCkptResult, which has exits that queue
    // nothing; the release at the end drops it on those paths too.
    update->get_ref(CKPT_ORDER_LABEL);
    update->step_id = step_id;
    update->event(CkptUpdateData::CKPT_START_FAIL);
    update->ckptErrmsg(text);
    // The remote route is used only for an order whose wait option is WAIT; with another option
    // `remote` stays null and the text goes to requester_host directly.
    const RemoteCmdParms* remote = waitOption() == WAIT ? remoteCmdParms() : nullptr;
    sendCkptResult(update, requester_host, port, remote,
                   "%s Unable to send checkpoint startup failure transaction to host %s, machine object not "
                   "found.\n");
    update->rel_ref(CKPT_ORDER_LABEL);
}

void ScheddCkptParms::startCkpt(ScheddStep* ss) {
    WmStep* step = ss->step;
    const char* sid = ss->ssid.c_str();
    cmd = CkptOrderCmd;
    enCryptData(this, encryption_data);
    QvMachine* first = step->getFirstMachine();
    if (first == nullptr) {
        dprintfx(D_ALWAYS, "%s Unable to send checkpoint order transaction to start, step has no machines assigned.\n",
                 sid);
        // With no machine there is nobody to report an end, so the marks are cleared here. A
        // ckptInProgress left set would make requestCkpt refuse later requests for the step.
        step->ckptCmdPort(-1);
        step->ckptInProgress(0);
        return;
    }
    // Set before the order is queued: its failure, on the queue's thread,
    // names the machine.
    primary_machine = first->getName();
    first->queueStartd(new CkptOrderOutboundTransaction(this, QV_XactSchedd, QV_XactStartd, CKPT_RETRY_LIMIT));
    dprintfx(D_JOB, "%s Queuing checkpoint order to Startd on machine %s.\n", sid, first->getName().c_str());
    step->sendCkptStartingJobCmd();
    // Nothing is stored when ckptInProgress is 0 and the port is -1; either mark alone, such as
    // port 0, is enough to store the step.
    if (step->ckptInProgress() || step->ckptCmdPort() >= 0)
        WmDaemon::theWmDaemon->storeCompleteStepStatus(step, step->state());
}

void ScheddCkptParms::runCkptOrder(void* arg) {
    ScheddCkptParms* parms = static_cast<ScheddCkptParms*>(arg);
    // The step is looked up by its id because it may have gone before this thread runs; a null
    // result only releases the order. A found step comes with a reference, given back after the
    // unlock.
    ScheddStep* ss = WmDaemon::theWmDaemon->findStep(parms->step_id, CKPT_ORDER_LABEL);
    if (ss != nullptr) {
        ss->Lock(CKPT_ORDER_LABEL);
        parms->startCkpt(ss);
        std::vector<string> details = {string(">:Step is checkpointing.")};
        string messages;
        ss->step->getMessages(messages);
        if (messages.length() > 0) {
            string reason;
            // Newlines become record prefixes, so the reason stays one entry: the messages "a",
            // newline, "b" give "a>>:b", and the entry pushed below is ">>:a>>:b".
            for (int i = 0; i < messages.length(); i++) {
                if (messages[i] == '\n')
                    reason += ">>:";
                else
                    reason += messages[i];
            }
            details.push_back(string(">:Reason:"));
            details.push_back(string(">>:") + reason);
        }
        const char* driver = parms->cmdType() == CMD_FROM_USER ? "user command" : "system event";
        WmDaemon::theWmDaemon->writeStepJobLog(ss, driver, "JOB_CHECKPOINTING", details);
        ss->UnLock(CKPT_ORDER_LABEL);
        ss->rel_stepRef(CKPT_ORDER_LABEL);
    }
    parms->rel_ref(CKPT_ORDER_LABEL);
}

void ScheddCkptParms::ckptOrderFailure() {
    ScheddStep* ss = WmDaemon::theWmDaemon->findStep(step_id, CKPT_ORDER_LABEL);
    if (ss == nullptr) return;
    ss->Lock(CKPT_ORDER_LABEL);
    WmStep* step = ss->step;
    if (cmdType() == CMD_FROM_STARTD && ckptType() == CKPT_AND_FLUSH) {
        WmDaemon::theWmDaemon->vacateStep(ss, nullptr);
    } else if (port >= 0) {
        string text;
        dprintfToBuf(text, D_ALWAYS | D_CATALOG, 6, 14,
                     "%s: Request to checkpoint job step %s failed because the checkpoint order cannot be sent to "
                     "the %s on node %s.\n",
                     dprintf_command(), step_id.c_str(), "Startd", primary_machine.c_str());
        // The report uses this order's own port and host, not the step's marks, so clearing those
        // marks next does not affect it. The store comes last so that the saved step shows the
        // cleared marks.
        sendStartError(text);
        step->ckptInProgress(0);
        step->ckptCmdPort(-1);
        step->vacate_pending = false;
        WmDaemon::theWmDaemon->storeCompleteStepStatus(step, step->state());
    }
    ss->UnLock(CKPT_ORDER_LABEL);
    ss->rel_stepRef(CKPT_ORDER_LABEL);
}
