// The configuration services a configurator asks of the master, daemons
// only: the configuration statistics (13), the raw configuration buffers
// (79, which also registers the asking host) and the host's deregistration
// (224). A master configured from files answers 13 and 79 with -1 and the
// end of the record; one configured from a database has no database pass
// yet, so 13 answers -2 at once rather than wait for a pass that never
// comes.
#ifndef QV_MASTER_CONFIG_SERVICE_TRANSACTIONS_H
#define QV_MASTER_CONFIG_SERVICE_TRANSACTIONS_H

#include "fwork/InboundTransAction.h"

class QvConfigStatsInboundTx : public InboundTransAction {
public:
    QvConfigStatsInboundTx(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    void do_command() override;
};

class InboundRawConfiguratorTransAction : public InboundTransAction {
public:
    InboundRawConfiguratorTransAction(QvStream& stream, Machine* machine)
        : InboundTransAction(stream, machine) {}
    void do_command() override;
};

class DeregisterHostCommandIn : public InboundTransAction {
public:
    DeregisterHostCommandIn(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    void do_command() override;
};

#endif
