#include "ScheddMigrateParms.h"

#include "ScheddMigrateOrderOutboundTransaction.h"
#include "fwork/Machine.h"
#include "job/MigrateOutboundTransactions.h"
#include "job/MigrateUpdateData.h"
#include "util/Dprintf.h"

void ScheddMigrateParms::ckptOrderFailure() {}

void sendMigrateResult(MigrateUpdateData* update, const string& host, int port, const char* unknown_text) {
    if (port < 0) return;
    Machine* requester = host.empty() ? nullptr : Machine::get_machine(host.c_str());
    if (requester == nullptr) {
        dprintfx(D_ALWAYS, unknown_text, update->step_id.c_str(), host.c_str());
        return;
    }
    Machine::queueTransaction(requester, "API", port,
                              new MigrateUpdateOutboundTransaction(update, QV_XactSchedd, QV_XactAPI,
                                                                   MIGRATE_RETRY_LIMIT),
                              SockStream, 0);
}
