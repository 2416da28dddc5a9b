// qvrqueue: the jobs of the cluster as the resource manager holds them, one
// listing a run.
#include "JobColumns.h"
#include "JobQuery.h"
#include "QueueGlobals.h"
#include "QueueOptions.h"
#include "api/QvrApi.h"
#include "cmdutil/CmdUtil.h"
#include "job/QvClusterAttribute.h"
#include "sdo/ContextFactory.h"
#include "util/QvError.h"

namespace {

// A scale-across step's per-cluster attributes in the answer decode into
// these.
Context* newClusterAttribute() { return QvClusterAttribute::createNew(); }

}  // namespace

int main(int argc, char** argv) {
    CommandDescription qvrqueue = {"qvrq", "quivr.cat", "?HvS:", printShortUsage, printLongUsage, firstPassOption};
    ContextFactory::add_context_allocator(QV_WmClusterAttributeType, newClusterAttribute);
    startCommand(qvrqueue, argc, argv);

    openResourceManager();
    readMainPass(argc, argv);
    init_default_disp_recs();
    first_trip = 1;
    queryAndList();

    QvError* error = nullptr;
    if (rm_handle != nullptr) qvr_free_resmgr(&rm_handle, &error);
    delete error;
    freeQueryStatusLines();
    endCommand();
}
