// A migrate order (238) from a job-queue daemon (the command table admits
// no other sender): an abort interrupts the step's running helper; a start
// runs the migrate helper, a resume the resume helper, as the step's user
// on a thread of its own, and the updates (239) go to the job-queue daemon
// that sent the order (the connection's verified sender, never a name of
// the body). The thread holds a reference on the transaction.
#ifndef QV_MASTER_MASTER_MIGRATE_ORDER_INBOUND_TRANSACTION_H
#define QV_MASTER_MASTER_MIGRATE_ORDER_INBOUND_TRANSACTION_H

#include <string>
#include <vector>

#include "job/MigrateInboundTransactions.h"
#include "util/String.h"

class MigrateParms;
class MigrateUpdateData;
struct HelperRun;
class MigrateOutput;

class MasterMigrateOrderInboundTransaction : public MigrateOrderInboundTransaction {
public:
    MasterMigrateOrderInboundTransaction(QvStream& stream, Machine* machine);
    ~MasterMigrateOrderInboundTransaction() override;

    void do_command() override;
    // Sends `update` for the order's step to the requesting job-queue
    // daemon; an unknown requesting machine is logged and nothing is sent.
    void sendMigrateUpdate(MigrateUpdateData* update);
    static void migrateProcessThread(void* transaction);

private:
    void runMigrateProcess();
    // What a start order's helper came to, as its one update.
    void reportStart(const HelperRun& run, const MigrateOutput& output);
    // One MIGRATE_END with `return_code` and `message`.
    void sendEnd(int return_code, const string& message);
    // The field a start or resume order lacks ("" when none).
    const char* missingField();

    MigrateParms* migrate_parms;  // one reference held

    // Read in do_command, under the configuration lock, for the thread.
    string starter_program;
    string log_directory;
    bool stsn_log = false;
};

#endif
