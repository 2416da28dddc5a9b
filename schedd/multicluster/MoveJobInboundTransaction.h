// The move of an idle job to another cluster (MoveJobCmd, 143), from the
// central manager to the job's job-queue daemon. The central manager reads
// -1 at once; the command hears the rest as results. Every step is put on
// a move hold, with its flag word saved for the target cluster, and the
// job's cluster information records the move; a step that is not idle or
// already moving, or one that cannot be stored, ends the move, and then
// the central manager is asked to release the holds (unless another move
// of the job runs). Each path lets go of the record and the job once.
#ifndef QV_SCHEDD_MOVE_JOB_INBOUND_TRANSACTION_H
#define QV_SCHEDD_MOVE_JOB_INBOUND_TRANSACTION_H

#include "fwork/InboundCmTransAction.h"
#include "util/String.h"

class MoveJobParms;
class ScheddJob;

class MoveJobInboundTransaction : public InboundCmTransAction {
public:
    MoveJobInboundTransaction(QvStream& stream, Machine* machine) : InboundCmTransAction(stream, machine) {}
    void do_command() override;

private:
    // Holds every step for the move: 0, or the failing return code with
    // `message` and `already_moving` set as the failing step says.
    int holdSteps(MoveJobParms* parms, ScheddJob* sj, string& message, bool& already_moving);
    // Starts the transfer to the target cluster: 0 when it started (its
    // own reports reach the command), else the return code and `message`.
    int startTransfer(MoveJobParms* parms, ScheddJob* sj, string& message);
};

#endif
