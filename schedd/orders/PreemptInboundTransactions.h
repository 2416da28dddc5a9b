// Preempt and resume orders. The central manager's (95, 96) from the
// current central manager only; the resource-manager API's (222, 221) from
// users, whose bodies check who may act on each step so that a refusal is
// answered. The bodies and answers are the daemon's
// (WmDaemon::jobPreemptCommand and the three after it).
#ifndef QV_SCHEDD_PREEMPT_INBOUND_TRANSACTIONS_H
#define QV_SCHEDD_PREEMPT_INBOUND_TRANSACTIONS_H

#include "fwork/InboundCmTransAction.h"

class JobPreemptInboundTransaction : public InboundCmTransAction {
public:
    using InboundCmTransAction::InboundCmTransAction;
    void do_command() override;
};

class JobResumeInboundTransaction : public InboundCmTransAction {
public:
    using InboundCmTransAction::InboundCmTransAction;
    void do_command() override;
};

class JobControlPreemptInboundTransaction : public InboundTransAction {
public:
    using InboundTransAction::InboundTransAction;
    void do_command() override;
};

class JobControlResumeInboundTransaction : public InboundTransAction {
public:
    using InboundTransAction::InboundTransAction;
    void do_command() override;
};

#endif
