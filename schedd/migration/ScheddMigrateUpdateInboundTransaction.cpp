#include "ScheddMigrateUpdateInboundTransaction.h"

#include "ScheddMigrateUpdateData.h"
#include "util/Dprintf.h"

void ScheddMigrateUpdateInboundTransaction::do_command() {
    static const char* const label = "ScheddMigrateUpdateInboundTransaction";
    dprintfx(D_COMMAND, "@@@ MigrateUpdate\n");
    ScheddMigrateUpdateData* update = new ScheddMigrateUpdateData();
    update->get_ref(label);
    if (receiveData(update) == 0) update->runProcessData();
    else dprintfx(D_ALWAYS, "Migrate update cannot be received.\n");
    update->rel_ref(label);
}
