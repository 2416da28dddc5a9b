// The reports of a step's state to a central manager (the report code says
// which state): the step id, its dispatch time as a 32-bit int, for a
// vacate report to a central manager above version 201 the step's
// hold-and-vacate flag, then the one-int acknowledgement. The rejection
// report carries the rejecting machine and the completion report the
// completion code in place of that flag. They keep the default retry
// answer: a report is tried until the central manager takes it, and the
// queue delivers it after every report queued before it.
#ifndef QV_SCHEDD_JOB_STATUS_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_JOB_STATUS_OUTBOUND_TRANSACTION_H

#include <ctime>

#include "OutboundStepTransAction.h"
#include "util/String.h"

class JobStatusOutboundTransaction : public OutboundStepTransAction {
public:
    // From a step id alone: dispatch time 0, no hold-and-vacate flag.
    JobStatusOutboundTransaction(const string& step_id, int code);
    // From the step: its id, dispatch time and hold-and-vacate flag, read
    // with the step lock the caller holds. The report holds no step
    // reference: it outlives the step when the central manager is away.
    JobStatusOutboundTransaction(ScheddStep* ss, int code);

    void do_command() override;

    const string& stepId() const { return sid; }
    time_t dispatchTime() const { return dispatch_time; }

protected:
    // The log prefix of the failure texts ("JobStatusOutTx").
    virtual const char* prefix() const { return "JobStatusOutTx"; }
    // What follows the dispatch time; 0 on failure (logged).
    virtual int sendDetail();

    string sid;
    int hold_and_vacate = 0;
    time_t dispatch_time = 0;
};

class CMRejectOutboundTransaction : public JobStatusOutboundTransaction {
public:
    CMRejectOutboundTransaction(ScheddStep* ss, int code, const string& reject_machine);

protected:
    const char* prefix() const override { return "CMRejectOutTx"; }
    int sendDetail() override;

    string rejectMach;
};

class CMCompletionOutboundTransaction : public JobStatusOutboundTransaction {
public:
    CMCompletionOutboundTransaction(ScheddStep* ss, int code, int completion_code);

protected:
    const char* prefix() const override { return "CMCompletionOutTx"; }
    int sendDetail() override;

    int completion;
};

#endif
