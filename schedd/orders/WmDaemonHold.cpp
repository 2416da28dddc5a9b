// Hold requests to the central manager for a step or a job of this
// daemon's own scheduler.
#include <ctime>

#include "ScheddHoldOutboundTransaction.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "WmJob.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "config/AdminIdentity.h"
#include "job/Job.h"
#include "job/QvHoldParms.h"

// Does nothing for a null step or a job of another scheduler. The step's own messages travel with
// the request as its text.
void WmDaemon::holdStep(ScheddStep* ss, QvHoldType type) {
    const char* label = "void WmDaemon::holdStep(ScheddStep*, QvHoldType)";
    if (ss == nullptr || ss->step == nullptr || !isOwnSchedulerJob(ss->step->job())) return;
    QvHoldParms* parms = new QvHoldParms(CMD_FROM_SCHEDD);
    parms->get_ref(label);
    parms->step_list.insert(ss->step->id());
    ss->step->getMessages(parms->message);
    sendHoldCmd(parms, type);
    parms->rel_ref(label);
}

void WmDaemon::holdJob(string& job_id, QvHoldType type) {
    const char* label = "void WmDaemon::holdJob(string&, QvHoldType)";
    ScheddJob* sj = findJob(job_id);
    bool send;
    if (sj != nullptr) {
        send = isOwnSchedulerJob(sj->_job);
        // Only the job id is needed from here on, so the reference is given back before the
        // request is built.
        sj->rel_jobRef(label);
    } else {
        // A job this daemon does not hold may still be the central
        // manager's to hold.
        send = centralManager() != nullptr;
    }
    if (!send) return;
    QvHoldParms* parms = new QvHoldParms(CMD_FROM_SCHEDD);
    parms->get_ref(label);
    parms->job_list.insert(job_id);
    sendHoldCmd(parms, type);
    parms->rel_ref(label);
}

// Fills in what both kinds of hold share. The caller puts in the step or job first and keeps its
// own reference to parms across the call.
void WmDaemon::sendHoldCmd(QvHoldParms* parms, QvHoldType type) {
    parms->cmd = QvHoldParms::HOLD_PARMS_COMMAND;
    parms->hold_type = type;
    parms->user_id = VarrowUid;
    parms->user_name = VarrowUidName;
    parms->send_time = time(nullptr);
    // Runs after the other fields are set, so that the encryption data is made from the finished
    // request. A field added later belongs above this call.
    enCryptData(parms, parms->encryption_data);
    queueNegotiator(new ScheddHoldOutboundTransaction(parms));
}
