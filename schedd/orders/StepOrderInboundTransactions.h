// The orders on one job or step that neither start nor end it. The central
// manager's: flags (4), priority (5),
// eligibility time (235), not runnable (65) and terminate (133), each from the current central manager only. The
// bodies and answers are the daemon's (WmDaemon::jobFlagsCommand,
// jobPrioCommand, jobEligibleCommand).
#ifndef QV_SCHEDD_STEP_ORDER_INBOUND_TRANSACTIONS_H
#define QV_SCHEDD_STEP_ORDER_INBOUND_TRANSACTIONS_H

#include "fwork/InboundCmTransAction.h"

class JobFlagsInboundTransaction : public InboundCmTransAction {
public:
    using InboundCmTransAction::InboundCmTransAction;
    void do_command() override;
};

class JobPrioInboundTransaction : public InboundCmTransAction {
public:
    using InboundCmTransAction::InboundCmTransAction;
    void do_command() override;
};

// Not runnable (65) and terminate (133) end a step: the central manager's
// orders, from it alone.
class JobNotrunInboundTransaction : public InboundCmTransAction {
public:
    using InboundCmTransAction::InboundCmTransAction;
    void do_command() override;
};

class JobTerminateInboundTransaction : public InboundCmTransAction {
public:
    using InboundCmTransAction::InboundCmTransAction;
    void do_command() override;
};

class JobEligibleInboundTransaction : public InboundCmTransAction {
public:
    using InboundCmTransAction::InboundCmTransAction;
    void do_command() override;
};

// The API's idle (205) and delete (204) orders, from users: the order's
// own check decides who may act on the job, so that a refusal is answered.
class JobIdleInboundTransaction : public InboundTransAction {
public:
    using InboundTransAction::InboundTransAction;
    void do_command() override;
};

class JobDeleteInboundTransaction : public InboundTransAction {
public:
    using InboundTransAction::InboundTransAction;
    void do_command() override;
};

#endif
