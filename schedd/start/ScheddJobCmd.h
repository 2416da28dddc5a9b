// A job command (vacate, remove, verify, complete, signal, barrier ...)
// carried by a hierarchical communique to a step's machines. A failure is
// settled per failed machine by the command, never by sending again.
#ifndef QV_SCHEDD_SCHEDD_JOB_CMD_H
#define QV_SCHEDD_SCHEDD_JOB_CMD_H

#include "job/HierJobCmd.h"

class ScheddStep;

class ScheddJobCmd : public HierJobCmd {
public:
    static ScheddJobCmd* allocScheddJobCmd() { return new ScheddJobCmd(); }
    void reportFailure() override;

private:
    // What one failed machine means for the step; the step lock is held.
    void settleFailure(ScheddStep* ss, const string& machine, int error);
    // False (logged with `what`) when the command was meant for another
    // dispatch of the step than its current one.
    bool sameDispatch(ScheddStep* ss, const char* what);
    // Sets the machine's part of the step to `state` unless it ended, and
    // applies it as a report of that machine.
    void forceMachineState(ScheddStep* ss, const string& machine, int state);
};

#endif
