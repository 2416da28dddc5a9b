// A job-queue daemon's reset (22): it asks for its range of job keys and
// is answered the range's first key; it is then marked connected and up,
// and gets the scheduler registrations. A fenced daemon, or one that no
// range can be given (file locked or unwritable, every range taken), gets
// no answer and asks again. Runs under the global control lock.
#ifndef QV_RESMGR_SCHEDD_RESET_COMMAND_H
#define QV_RESMGR_SCHEDD_RESET_COMMAND_H

#include "config/InboundColTransAction.h"

class ScheddResetCommand : public InboundColTransAction {
public:
    ScheddResetCommand(QvStream& stream, Machine* machine) : InboundColTransAction(stream, machine) {}
    void do_command() override;
};

#endif
