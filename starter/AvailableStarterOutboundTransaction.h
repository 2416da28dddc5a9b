// The starter's offer to its start daemon (129): its process id, in one
// record; no answer is read. The start daemon then sends the step.
#ifndef QV_STARTER_AVAILABLE_STARTER_OUTBOUND_TRANSACTION_H
#define QV_STARTER_AVAILABLE_STARTER_OUTBOUND_TRANSACTION_H

#include "StarterOutboundTransaction.h"

class AvailableStarterOutboundTransaction : public StarterOutboundTransaction {
public:
    AvailableStarterOutboundTransaction();
    void do_command() override;
};

#endif
