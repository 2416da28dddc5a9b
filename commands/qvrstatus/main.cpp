// qvrstatus: the state of the cluster's machines as the resource manager
// sees them, one listing a run.
#include <cstdlib>

#include "MachStatusShort.h"
#include "MachineColumns.h"
#include "MachineQuery.h"
#include "StatusGlobals.h"
#include "StatusOptions.h"
#include "api/QvrApi.h"
#include "cmdutil/CmdUtil.h"
#include "util/NotImplemented.h"
#include "util/QvError.h"

namespace {

// The listings still to come end the command here, before any query.
void refuseListingsNotBuilt() {
    const StatusCommandLine& c = commandLine;
    if (c.e_flag) notImplemented("qvrstatus -e, the energy coefficients");
    switch (c.level) {
    case CLUSTER_LEVEL: notImplemented("qvrstatus, the cluster listings"); break;
    case MACHINE_GROUP_LEVEL: notImplemented("qvrstatus, the machine group listings"); break;
    case ACROSS_SUPER_LEVEL:
    case SUPER_LEVEL: notImplemented("qvrstatus, the supernode listings"); break;
    case MACHINE_LEVEL: break;
    }
    switch (c.format) {
    case STATUS_SHORT_FORMAT: break;
    case STATUS_LONG_FORMAT: notImplemented("qvrstatus -l, the long listing"); break;
    case STATUS_ADAPTER_LONG_FORMAT: notImplemented("qvrstatus -a, the adapter listing"); break;
    case STATUS_MACH_RES_FORMAT: notImplemented("qvrstatus -R, the consumable resources"); break;
    case STATUS_MACH_MCM_FORMAT: notImplemented("qvrstatus -M, the MCMs"); break;
    case STATUS_REGION_MGR_FORMAT: notImplemented("qvrstatus -d, the regions"); break;
    default: notImplemented("qvrstatus, this listing"); break;
    }
    // Without a host list the standard listing ends with the machine
    // summary; -T switches it off.
    if (c.hosts == nullptr && !T_option) notImplemented("qvrstatus, the machine summary");
}

MACH_STATUS_SHORT** buildRecords(QvrHandle* handle, void** machines, int count, int* built) {
    MACH_STATUS_SHORT** records = static_cast<MACH_STATUS_SHORT**>(calloc(count + 1, sizeof *records));
    if (records == nullptr) OutOfMemory();
    *built = 0;
    for (int i = 0; i < count; i++) {
        if (T_option && !inTopologyGroup(handle, machines[i], commandLine.topology_group)) continue;
        MACH_STATUS_SHORT* record = static_cast<MACH_STATUS_SHORT*>(calloc(1, sizeof *record));
        if (record == nullptr) OutOfMemory();
        CreateMachStatusShort(handle, machines[i], record, string(""));
        records[(*built)++] = record;
    }
    return records;
}

void printStandardListing(MACH_STATUS_SHORT** records, int count) {
    if (!T_option) Set_ShortFormat_Flags(records, count);
    init_default_disp_recs();
    if (W_option)
        for (int i = 0; i < count; i++) DisplayShortFormat(SHOW_SIZING, records[i]);
    DisplayShortFormat(SHOW_HEADER, nullptr);
    for (int i = 0; i < count; i++) DisplayShortFormat(SHOW_INFO, records[i]);
}

}  // namespace

int main(int argc, char** argv) {
    applyLevelFromEnvironment();
    CommandDescription qvrstatus = {"qvrstatus", "quivr.cat", "?HvL:", printShortUsage, printLongUsage,
                                    firstPassOption};
    startCommand(qvrstatus, argc, argv);

    QvrHandle* handle = openResourceManager();
    readSecondPass(argc, argv);
    refuseListingsNotBuilt();

    QvrQuery* query = nullptr;
    void** machines = runQuery(handle, &query, QVR_MACHINES_QUERY, commandLine.hosts);
    int count = 0;
    while (machines != nullptr && machines[count] != nullptr) count++;
    useStdoutPrinter();
    if (count == 0) {
        dprintfx(USER_MESSAGE, 16, 5, "%1$s: There is currently no machine status to report.\n", MyName);
    } else {
        int built = 0;
        MACH_STATUS_SHORT** records = buildRecords(handle, machines, count, &built);
        if (!T_option) sortRecords(records, built, Name_Comp);
        printStandardListing(records, built);
    }

    QvError* error = nullptr;
    qvr_query_free_data(handle, &query, &error);
    delete error;
    qvr_free_resmgr(&handle, &error);
    delete error;
    endCommand();
}
