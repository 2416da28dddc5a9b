// The task spawn request (SpawnMpichParallelTaskCmd) on one connection to
// a start daemon: the step id; -8 from the start daemon, or the starter's
// side once the connection is passed to it (an acknowledgement, 1 from the
// master starter, which then takes the caller's pid, 0 from another; the
// command and the stdio flag; the code 0, -7 or -9). On code 0 the
// connection becomes the caller's: the transaction keeps a duplicate of
// its descriptor and ends the attempt as failed, so that the queue drops
// its stream without writing an end-of-transmission record into what is
// now the task's input.
#ifndef QV_QVRAPI_API_SPAWN_SPAWN_MPICH_TASK_TRANSACTION_H
#define QV_QVRAPI_API_SPAWN_SPAWN_MPICH_TASK_TRANSACTION_H

#include "fwork/OutboundTransAction.h"
#include "util/String.h"

class SpawnMpichTaskTransaction : public OutboundTransAction {
public:
    SpawnMpichTaskTransaction(const char* step_id, const char* command, int stdio_flag);
    ~SpawnMpichTaskTransaction() override;

    void do_command() override;
    ReInitRC_t reInit(int) override { return DEQUEUE; }

    // The descriptor of the task's connection (the caller's from then on),
    // or the code; -2 until an answer came.
    int result() const { return outcome; }
    // Hands the descriptor over: the transaction no longer closes it.
    int takeDescriptor();

private:
    // The starter's code, read straight from the descriptor: the task's
    // output may follow at once, and a record stream would read it into
    // its buffer, where the caller never sees it.
    bool readCode(int& code);

    string step_id;
    string command;
    int stdio_flag;
    int outcome = -2;
    int descriptor = -1;  // owned until taken
};

#endif
