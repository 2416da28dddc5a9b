// The four reports of the start daemons on a step: one machine's status
// (63), several machines' statuses from a machine of the step's hierarchy
// (158), one machine's dispatch usage (60) and several machines' (160).
// Only a machine of the step may report on it.
#ifndef QV_SCHEDD_STATUS_UPDATE_INBOUND_TRANSACTIONS_H
#define QV_SCHEDD_STATUS_UPDATE_INBOUND_TRANSACTIONS_H

#include <vector>

#include "ScheddStatusInboundTransaction.h"

class StatusUpdateInboundTransaction : public ScheddStatusInboundTransaction {
public:
    using ScheddStatusInboundTransaction::ScheddStatusInboundTransaction;
    void do_command() override;
};

class HierarchicalStatusUpdateInboundTransaction : public ScheddStatusInboundTransaction {
public:
    using ScheddStatusInboundTransaction::ScheddStatusInboundTransaction;
    void do_command() override;

private:
    // The listed machines, in list order (up to the first entry without one).
    std::vector<QvMachine*> listedMachines();
    // The Status of the list's first machine; null for an empty list.
    Status* firstReceived();
    // Orders `machines` to remove the step (code 161, down the hierarchy).
    void orderRemoval(const std::vector<string>& machines);
    // Adds the roll-up to the totals when the sender is the first or a
    // level-one machine, else caches it with the sender's flag set. With
    // the step lock held.
    void placeRollup();
    // Whether the sender is one of the step's level-one machines: the
    // machines after the first, as many as the hierarchy's level-one count
    // (at most all of them).
    bool levelOneSender();
};

class AcctUpdateInboundTransaction : public ScheddStatusInboundTransaction {
public:
    using ScheddStatusInboundTransaction::ScheddStatusInboundTransaction;
    void do_command() override;
};

class HierarchicalAcctUpdateInboundTransaction : public ScheddStatusInboundTransaction {
public:
    using ScheddStatusInboundTransaction::ScheddStatusInboundTransaction;
    void do_command() override;
};

#endif
