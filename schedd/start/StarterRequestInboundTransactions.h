// What a running step's starter asks of the daemon: the job holding the
// step (88), the step's executable from the spool (59), the job's
// credential (81), and what it reports: the MPICH master's port (164) and
// an MPICH step's failure (166).
//
// Each is served only to one of the step's machines (its machine list):
// 88 and 81 come with a daemon's credential (their table entries), 59, 164
// and 166 with the job owner's or a daemon's (the starter sends them
// under the owner's effective user id), checked in the body. A refused
// sender is treated as a step unknown here, and a step whose job is gone
// is unknown: 88 answers 0 to an unknown step and nothing to a refused
// sender, the others never answer.
#ifndef QV_SCHEDD_STARTER_REQUEST_INBOUND_TRANSACTIONS_H
#define QV_SCHEDD_STARTER_REQUEST_INBOUND_TRANSACTIONS_H

#include "fwork/InboundTransAction.h"
#include "util/String.h"

class SendJobStepInboundTransaction : public InboundTransAction {
public:
    using InboundTransAction::InboundTransAction;
    void do_command() override;
    // While the job is coded: of its steps only the one asked for.
    int enableRoute(Element* element) override;

private:
    string sid;
};

class SendExecutableInboundTransaction : public InboundTransAction {
public:
    using InboundTransAction::InboundTransAction;
    void do_command() override;

private:
    string sid;
};

class SendCredentialsInboundTransaction : public InboundTransAction {
public:
    using InboundTransAction::InboundTransAction;
    void do_command() override;

private:
    string sid;
};

class MpichReadyInboundTransaction : public InboundTransAction {
public:
    using InboundTransAction::InboundTransAction;
    void do_command() override;

private:
    string sid;
    int master_port = 0;
};

class MpichTerminateStepInboundTransaction : public InboundTransAction {
public:
    using InboundTransAction::InboundTransAction;
    void do_command() override;

private:
    string sid;
    string error_msg;
};

#endif
