// The central manager's migrate start (240), from the current central
// manager only: the step id, then the step with the migration nodes the
// central manager chose, answered with one int (1 accepted, 0 not). The
// step is read into a scratch step, so that a body that cannot be read
// whole leaves the live step as it was; only its migration nodes are taken
// over. An accepted start sends a start order to the start daemon of every
// machine of those nodes; a refused one, or one whose answer cannot be
// sent, ends the migration.
#ifndef QV_SCHEDD_MIGRATE_START_INBOUND_TRANSACTION_H
#define QV_SCHEDD_MIGRATE_START_INBOUND_TRANSACTION_H

#include "fwork/InboundCmTransAction.h"
#include "util/String.h"

class ScheddStep;

class MigrateStartInboundTransaction : public InboundCmTransAction {
public:
    using InboundCmTransAction::InboundCmTransAction;
    void do_command() override;

private:
    // With the step lock: the central manager's step read, checked and its
    // migration nodes taken over. 1 when the start is accepted; else 0 with
    // `error` set.
    int takeMigrationNodes(ScheddStep* ss, string& error);
    // With the step lock: the start order to each machine of the migration
    // nodes and the migration machine set made from them, each machine at
    // STATE_MIGRATE_PENDING there.
    void startMigration(ScheddStep* ss);
    // With the step lock: the step back to running when it was pending, the
    // error in the migration messages, both end reports and the migration
    // data removed.
    void endMigration(ScheddStep* ss, const string& error);
};

#endif
