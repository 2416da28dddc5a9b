// The keyboard activity datagram (28) to the start daemon of this machine:
// the transaction header alone, no body and no answer. The queue owns it.
#ifndef QV_KBDD_X_EVENT_COMMAND_H
#define QV_KBDD_X_EVENT_COMMAND_H

#include "fwork/OutboundTransAction.h"

class XEventCommand : public OutboundTransAction {
public:
    XEventCommand();
    void do_command() override;
};

#endif
