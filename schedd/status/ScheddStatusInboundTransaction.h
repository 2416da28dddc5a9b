// What the start daemons' status and accounting reports (63, 158, 60, 160)
// share: the reads of the step id, the dispatch time, a Status, a machine
// status list and the roll-up usages, each by the peer's version; the ack
// with the network-count follow-up; the state check; and the application
// of one machine's received Status to the stored one. The reports run
// without the global control lock; the step lock guards what they apply.
#ifndef QV_SCHEDD_SCHEDD_STATUS_INBOUND_TRANSACTION_H
#define QV_SCHEDD_SCHEDD_STATUS_INBOUND_TRANSACTION_H

#include <ctime>

#include "job/MachineStatusSet.h"
#include "job/Rusage.h"
#include "job/Step.h"
#include "job/Status.h"
#include "fwork/InboundTransAction.h"
#include "util/String.h"

class QvMachine;
class ScheddStep;


class ScheddStatusInboundTransaction : public InboundTransAction {
public:
    ScheddStatusInboundTransaction(QvStream& stream, Machine* machine)
        : InboundTransAction(stream, machine) {
        statusList.locate = 1;
        status = 1;
    }
    ~ScheddStatusInboundTransaction() override;

    void set_thread_control() override;

    // Each stores its result in the transaction result and returns it.
    int routeStepId();
    int routeDispatchTime();
    int routeStatus(Status& received);
    int routeStatusList();
    int routeRollupUsages();
    int routeSkipRecord();
    // Adds the received roll-up to the step's totals (under _usageLock): 1.
    int accumulateRollupUsages();

    // A received state that must not replace the stored one: a preempted
    // machine of a step still being preempted reporting that it runs.
    static bool fsmCheck(Step::state_code step_state, Status::state_code stored,
                         Status::state_code received);

protected:
    // The sending machine's name for the log lines.
    const char* sender();
    QvMachine* sendingMachine();
    // The step's dispatch time differs from a non-zero received one (logged).
    bool dispatchMismatch();
    // Writes the ack, then after 99 reads the network count. False when
    // that follow-up could not be read: the report is abandoned.
    bool sendAckAndNetworks(int ack);
    // The ack of an accepted report: 99 while the network count is unknown.
    int acceptedAck();
    // What follows the Status or list in the record: nothing more, the
    // rest to skip (a step whose oldest machine is below 220), or the
    // roll-up (a terminal report with job accounting on). With the step
    // lock held, shared at least.
    enum RecordRest { REST_NONE, REST_SKIP, REST_ROLLUP };
    RecordRest restOfRecord(bool terminal);
    // Reads what restOfRecord found: false when the roll-up is unreadable.
    bool readRestOfRecord(RecordRest rest);
    // The machine's stored Status in the step is usable (logged when not).
    Status* storedStatusFor(QvMachine* m, const char* missing_format);
    // The energy figures, the stored Status brought up to date, the SMT
    // setting of a terminal one. With the step lock held.
    void applyStatus(QvMachine* m, Status& received, Status* stored, const char* function);
    // The received dispatch usage into the stored Status's, and the step's
    // usage totals recomputed once per round of its machines. With the
    // step lock held.
    void applyDispatchUsage(QvMachine* m, Status* target, Status& received);
    // The sending machine has a Status in the step (read under the shared
    // step lock).
    bool memberOfStep(const char* label);
    // Looks the reported step up into `ss` and `step`: true when both are
    // there, else logged under `msg_prefix` with the dispatch time.
    bool findReportedStep(const char* label, const string& dispatched);
    // Gives the step reference back (once).
    void releaseStep();

    string sid;
    ScheddStep* ss = nullptr;
    Step* step = nullptr;
    MachineStatusSet statusList;
    Status* stored = nullptr;
    Element* elem = nullptr;
    time_t dispatch_time = 0;
    const char* msg_prefix = "";
    Rusage starterUsage;
    Rusage stepUsage;
    // The first record was skipped to its end already: the follow-up's
    // record is the next one.
    bool record_skipped = false;
};

#endif
