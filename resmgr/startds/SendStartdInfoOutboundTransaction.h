// The start daemon information to the central manager's collector (228),
// under route word START_DAEMON_INFO_TO_CENTRAL_MANAGER: one counted byte
// string holding, for each machine group in name order, its name and the
// group with its members' data (only the members that changed since they
// last went out and have reported: ResMgrMachine::enableRoute), then "END";
// no answer. Nothing is written to a central manager at version 219 or
// below. A failed attempt marks every member of every group changed
// (ResMgrDaemon::refreshStartdInfo), so the next one carries everything; the
// transfer is tried at most three times.
#ifndef QV_RESMGR_SEND_STARTD_INFO_OUTBOUND_TRANSACTION_H
#define QV_RESMGR_SEND_STARTD_INFO_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"

struct datum;

class SendStartdInfoOutboundTransaction : public OutboundTransAction {
public:
    SendStartdInfoOutboundTransaction();

    void do_command() override;
    void set_thread_control() override;
    ReInitRC_t reInit(int attempts) override;

    enum { ATTEMPTS = 3 };

    // The body: every group's name and group, then "END", coded under
    // `route_word` into `data` (malloc'd bytes for the caller); 0 when the
    // buffering failed (nothing is sent then).
    static int buffer(datum& data, int route_word);

private:

    int _retries = ATTEMPTS;
};

#endif
