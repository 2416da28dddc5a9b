// The start daemon is told that the step's user tasks are gone (117): the
// step id, the record ended; its answer, one int, is read and not examined.
// Up to ten retries on each path (the starter's retry rule).
#ifndef QV_STARTER_USER_TASKS_TERMINATED_OUTBOUND_TRANSACTION_H
#define QV_STARTER_USER_TASKS_TERMINATED_OUTBOUND_TRANSACTION_H

#include "StarterOutboundTransaction.h"

class UserTasksTerminatedOutboundTransaction : public StarterOutboundTransaction {
public:
    explicit UserTasksTerminatedOutboundTransaction(const string& step);
    void do_command() override;

    string step_id;
};

#endif
