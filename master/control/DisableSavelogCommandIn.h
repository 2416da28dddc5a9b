// The notice that the saving of log files had to stop (121, from this
// machine's daemons): the administrators get one mail per configuration,
// later notices only the trace line until the next reread.
#ifndef QV_MASTER_DISABLE_SAVELOG_COMMAND_IN_H
#define QV_MASTER_DISABLE_SAVELOG_COMMAND_IN_H

#include "fwork/InboundTransAction.h"

class DisableSavelogCommandIn : public InboundTransAction {
public:
    DisableSavelogCommandIn(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    // Only this machine's daemons.
    int commandFilter() override;
    void do_command() override;
};

#endif
