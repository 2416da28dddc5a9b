// The daemon's handling of a checkpoint's progress report (93): a
// request answered on the connection, a start told to the central
// manager, and an end or a failed start, which free the step's marks,
// tell the requester, the step's machines and the central manager, and
// carry out a flush, removal or completion that waited for the checkpoint.
// The override slots are called with the step locked. A CkptUpdateData
// living by its count.
#ifndef QV_SCHEDD_SCHEDD_CKPT_UPDATE_DATA_H
#define QV_SCHEDD_SCHEDD_CKPT_UPDATE_DATA_H

#include "job/CkptUpdateData.h"

class Machine;
class ScheddStep;

class ScheddCkptUpdateData : public CkptUpdateData {
public:
    ScheddCkptUpdateData() {}

    // Finds the step, and applies the update under its lock when `sender`
    // is one of the step's machines or its checkpoint host; any other
    // update is logged and ignored.
    void runProcessData(Machine* sender);

    int requestCkpt(Step* step) override;
    int processCkptStart(Step* step) override;
    int processCkptEnd(Step* step) override;
    int processCkptStartFail(Step* step) override;

    ScheddStep* schedd_step = nullptr;  // the step found; valid in runProcessData only
    bool send_ack = false;               // reply the reply value on the connection

private:
    // The update to whoever waits for the checkpoint's result, by the
    // step's marks; the step's remote copy goes once it is used.
    void tellRequester(Step* step);
    void tellCentralManager();
};

#endif
