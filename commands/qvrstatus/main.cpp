// qvrstatus: the state of the cluster's machines as the resource manager
// sees them, one listing a run.
#include <cstdlib>
#include <vector>

#include "CategoryListings.h"
#include "ClusterListings.h"
#include "MachStatusShort.h"
#include "MachineColumns.h"
#include "MachineGroupListings.h"
#include "MachineQuery.h"
#include "MachineSummary.h"
#include "RegionEnergyListings.h"
#include "ResourceListings.h"
#include "StatusGlobals.h"
#include "StatusOptions.h"
#include "SupernodeListings.h"
#include "long/AdapterStatusLong.h"
#include "long/LongFormat.h"
#include "long/MachStatusLong.h"
#include "api/QvrApi.h"
#include "cmdutil/CmdUtil.h"
#include "config/QvConfig.h"
#include "config/QvMachine.h"
#include "config/QvMachineGroup.h"
#include "config/QvRegion.h"
#include "util/QvError.h"

namespace {

// Counts the entries before the terminating null of a query's object array. A null array counts as
// 0, so callers can test for "nothing to report" without a null check of their own.
int countOf(void** objects) {
    int count = 0;
    while (objects != nullptr && objects[count] != nullptr) count++;
    return count;
}

void noMachineStatus() {
    dprintfx(USER_MESSAGE, 16, 5, "%1$s: There is currently no machine status to report.\n", MyName);
}

// The summary of a machine listing of the whole cluster.
struct Summary {
    // Decided once in listMachines. While it is false both tables stay null and buildRecords
    // leaves them alone.
    bool on = false;
    MACH_STATUS_SUMMARY** machines = nullptr;
    ARCH_OPSYS_SUMMARY** architectures = nullptr;
    Vector<string> unlisted;
};

// Turns the queried machines into display records, keeping their order, and feeds the summary in
// the same pass. The number of records goes to `built`, which is less than `count` when the
// topology group filter drops machines, so callers must loop to `built`.
MACH_STATUS_SHORT** buildRecords(QvrHandle* handle, void** machines, int count, int* built, Summary& summary) {
    const StatusCommandLine& c = commandLine;
    // The topology filter applies to just these two formats; in the others every machine gets a
    // record even with T_option set.
    bool selects = T_option && (c.format == STATUS_SHORT_FORMAT || c.format == STATUS_USER_F_FORMAT);
    // One slot more than the machines, zeroed, so the array ends in a null pointer even when no
    // machine is filtered out: 3 machines give 4 slots.
    MACH_STATUS_SHORT** records = static_cast<MACH_STATUS_SHORT**>(calloc(count + 1, sizeof *records));
    if (records == nullptr) OutOfMemory();
    *built = 0;
    for (int i = 0; i < count; i++) {
        if (selects && !inTopologyGroup(handle, machines[i], c.topology_group)) continue;
        // Zeroed memory, so that a member CreateMachStatusShort does not set reads as 0 or null.
        MACH_STATUS_SHORT* record = static_cast<MACH_STATUS_SHORT*>(calloc(1, sizeof *record));
        if (record == nullptr) OutOfMemory();
        CreateMachStatusShort(handle, machines[i], record, string(""));
        // The summary is on only without T_option, and the filter needs T_option, so a summary
        // never misses a machine that was filtered out.
        if (summary.on) {
            UpdateMachStatusSummary(record, summary.machines, summary.unlisted);
            AppendToArchOpsysSummary(static_cast<QvMachine*>(machines[i]), &summary.architectures);
        }
        records[(*built)++] = record;
    }
    return records;
}

// Prints the finished records in the format of the command line. The tabular formats take up to
// three passes: sizing, one header, then a line for each record. The records are only read here in
// the order given, so sorting must come before the call.
void printMachineListing(MACH_STATUS_SHORT** records, int count) {
    const StatusCommandLine& c = commandLine;
    switch (c.format) {
    case STATUS_SHORT_FORMAT:
        if (!T_option) Set_ShortFormat_Flags(records, count);
        init_default_disp_recs();
        // The sizing calls run over all records before the header goes out; sizing record by
        // record while printing would come too late for the lines already written.
        if (W_option)
            for (int i = 0; i < count; i++) DisplayShortFormat(SHOW_SIZING, records[i]);
        DisplayShortFormat(SHOW_HEADER, nullptr);
        for (int i = 0; i < count; i++) DisplayShortFormat(SHOW_INFO, records[i]);
        break;
    case STATUS_USER_F_FORMAT: {
        // The display functions take a plain int pointer, while the command line is seen through a
        // const reference here, hence the cast.
        int* codes = const_cast<int*>(c.categories);
        Set_F_FORMAT_Flags(records, count);
        init_default_disp_recs();
        if (W_option)
            for (int i = 0; i < count; i++) DisplayUser_F_Format(SHOW_SIZING, codes, c.category_count, records[i]);
        DisplayUser_F_Format(SHOW_HEADER, codes, c.category_count, nullptr);
        for (int i = 0; i < count; i++) DisplayUser_F_Format(SHOW_INFO, codes, c.category_count, records[i]);
        break;
    }
    case STATUS_USER_R_FORMAT: {
        int* codes = const_cast<int*>(c.categories);
        // The call with a null record comes once, ahead of the records, in the place the header
        // call has in the other formats.
        DisplayUser_R_Format(codes, c.category_count, nullptr);
        for (int i = 0; i < count; i++) DisplayUser_R_Format(codes, c.category_count, records[i]);
        break;
    }
    case STATUS_MACH_RES_FORMAT:
        init_default_disp_recs();
        printResourceListing(records, count);
        break;
    case STATUS_MACH_MCM_FORMAT: printMcmListing(records, count); break;
    // A format that has no machine listing of this kind ends here; the long and adapter formats
    // are handled by listMachines before any record is built.
    default: InternalErrors();
    }
}

void listRegions(void** regions) {
    // Covers both a null array and an empty one, so the loop below can index `regions` without a
    // check.
    if (countOf(regions) == 0) {
        dprintfx(USER_MESSAGE, 16, 254, "%1$s: There is currently no region status to report.\n", MyName);
        return;
    }
    // One record is filled again for each region and printed at once. It starts zeroed, and its
    // two strings are freed once, after the last region.
    REGION_STATUS record = {};
    for (int i = 0; regions[i] != nullptr; i++) {
        fillRegionStatus(static_cast<QvRegion*>(regions[i]), &record);
        DisplayRegionFormat(&record);
    }
    free(record.name);
    free(record.active_region_mgr);
}

// Queries the clusters with the energy filter, builds a record for each and then prints them. No
// region is printed from here.
void listEnergyCoefficients(QvrHandle* handle, QvrQuery** query) {
    QvrFilter energy = {QVR_QUERY_ENERGY, nullptr};
    void** clusters = runQuery(handle, query, QVR_CLUSTER_QUERY, &energy);
    int count = countOf(clusters);
    if (count == 0) {
        noMachineStatus();
        return;
    }
    std::vector<ENERGY_COEFFS_STATUS> records(count);
    for (int i = 0; i < count; i++) {
        // The record holds just a pointer to its coefficient list, so the list must exist before
        // the create call is given the record. It is deleted right after the record is displayed.
        records[i].energy_coefficients = new SimpleVector<ENERGY_COEFFICIENTS>(0, 5);
        CreateEnergyCoeffsStatusShort(static_cast<QvCluster*>(clusters[i]), &records[i], string(""));
    }
    for (int i = 0; i < count; i++) {
        DisplayEnergyCoeffsStatusShort(SHOW_INFO, &records[i]);
        delete records[i].energy_coefficients;
    }
}

// Lists the clusters in the long or the short form. The region array is handed on to the display
// code in the long form, but to the create call in the short form, so it must stay valid until
// this returns.
void listCluster(QvrHandle* handle, QvrQuery** query, void** regions) {
    void** clusters = runQuery(handle, query, QVR_CLUSTER_QUERY, (const QvrFilter*)nullptr);
    int count = countOf(clusters);
    if (count == 0) {
        noMachineStatus();
        return;
    }
    QvRegion** regionList = reinterpret_cast<QvRegion**>(regions);
    init_default_cluster_disp_recs();
    if (commandLine.format == STATUS_LONG_FORMAT) {
        std::vector<CLUSTER_STATUS_LONG> records(count);
        for (int i = 0; i < count; i++)
            CreateClusterStatusLong(static_cast<QvCluster*>(clusters[i]), &records[i], string(""), handle);
        // All records are built first, since the sizing pass has to see every cluster before the
        // first one is printed.
        if (W_option)
            for (int i = 0; i < count; i++) DisplayClusterLongFormat(SHOW_SIZING, &records[i], regionList);
        for (int i = 0; i < count; i++) DisplayClusterLongFormat(SHOW_INFO, &records[i], regionList);
        return;
    }
    std::vector<CLUSTER_STATUS_SHORT> records(count);
    for (int i = 0; i < count; i++)
        CreateClusterStatusShort(static_cast<QvCluster*>(clusters[i]), &records[i], string(""), regionList, handle);
    DisplayClusterShortFormat(SHOW_HEADER, nullptr);
    for (int i = 0; i < count; i++) DisplayClusterShortFormat(SHOW_INFO, &records[i]);
}

// The machine group level: with the standard listing and no host list,
// the machines of no group first (the OTHERS line), then the groups.
void listMachineGroups(QvrHandle* handle, QvrQuery** query) {
    const StatusCommandLine& c = commandLine;
    bool standard = c.format != STATUS_LONG_FORMAT;
    Vector<QvMachine*> others(0, 5);
    // A query of its own, apart from the caller's, because `others` keeps pointers to its
    // machines. It is freed at the end, when the records have been made and printed.
    QvrQuery* others_query = nullptr;
    if (standard && c.hosts == nullptr) {
        // The host list is an array of writable strings ended by null, so the word is held in a
        // local array and not passed as a literal.
        char word[] = "others";
        char* list[] = {word, nullptr};
        void** machines = runQuery(handle, &others_query, QVR_MACHINES_QUERY, list);
        for (int i = 0; machines != nullptr && machines[i] != nullptr; i++)
            others.insert(static_cast<QvMachine*>(machines[i]));
    }
    void** groups = runQuery(handle, query, QVR_MACHINE_GROUP_QUERY, c.hosts);
    int count = countOf(groups);
    // In the long format or with a host list `others` is empty, so the group count alone decides.
    // Otherwise one ungrouped machine is enough to print a listing without any group.
    if (count == 0 && others.size() == 0) {
        noMachineStatus();
    } else if (!standard) {
        MACHINE_GROUP_STATUS_LONG record = {};
        for (int i = 0; i < count; i++) {
            DisplayMachineGroupLongFormat(nullptr);
            CreateMachineGroupStatusLong(static_cast<QvMachineGroup*>(groups[i]), &record, handle);
            DisplayMachineGroupLongFormat(&record);
        }
        freeMachineGroupStatusLong(&record);
    } else {
        // One more record when there are ungrouped machines, and it takes the last slot: 3 groups
        // and 2 such machines give 4 records, with the groups in 0 to 2 and the ungrouped machines
        // together in 3.
        std::vector<MACHINE_GROUP_STATUS_SHORT> records(count + (others.size() > 0 ? 1 : 0));
        for (int i = 0; i < count; i++)
            CreateMachineGroupStatusShort(static_cast<QvMachineGroup*>(groups[i]), &records[i], handle);
        if (others.size() > 0) CreateMachineGroupStatusShort(others, &records[count], handle);
        init_default_machine_group_disp_recs();
        if (W_option)
            for (MACHINE_GROUP_STATUS_SHORT& r : records) DisplayMachineGroupShortFormat(SHOW_SIZING, &r);
        DisplayMachineGroupShortFormat(SHOW_HEADER, nullptr);
        for (MACHINE_GROUP_STATUS_SHORT& r : records) DisplayMachineGroupShortFormat(SHOW_INFO, &r);
        for (MACHINE_GROUP_STATUS_SHORT& r : records) free(r.machine_group_name);
    }
    QvError* error = nullptr;
    // The pointer is still null when the ungrouped machines were not asked for, and then there is
    // nothing to free.
    if (others_query != nullptr) qvr_query_free_data(handle, &others_query, &error);
    delete error;
}

// Frees the units of a sparse table, each with its group string first. The slots keep their old
// pointers, so the table must not be read afterwards.
void freeUnits(SUPER_STATUS** slots, int count) {
    for (int i = 0; i < count; i++)
        if (slots[i] != nullptr) {
            free(slots[i]->group);
            free(slots[i]);
        }
}

// The supernode levels: a header, then the units with machines in number
// order (per row kind across supernodes).
void listSupernodes(QvrHandle* handle, QvrQuery** query) {
    // The level picks both the query and the table: units by row kind and slot for the listing
    // across supernodes, else a single run of slots.
    bool across = commandLine.level == ACROSS_SUPER_LEVEL;
    void** machines = runQuery(handle, query, across ? QVR_ACROSS_SUPERNODE_QUERY : QVR_SUPERNODE_QUERY,
                               (const QvrFilter*)nullptr);
    int count = countOf(machines);
    if (count == 0) {
        noMachineStatus();
        return;
    }
    if (across) {
        // Starts with all slots null, because null is what marks a unit without machines; the
        // print loop and freeUnits both rely on it.
        SUPER_STATUS* table[ACROSS_SUPER_KINDS][ACROSS_SUPER_SLOTS] = {};
        for (int i = 0; i < count; i++) addToAcrossSuperTable(handle, machines[i], table);
        init_default_across_supernode_disp_recs();
        for (int k = 0; k < ACROSS_SUPER_KINDS; k++) {
            // The header is printed for every kind, even one whose slots are all empty. The units
            // of a kind are freed before the next kind is printed.
            DisplayAcrossSuperFormat(SHOW_HEADER, nullptr, k);
            for (int n = 0; n < ACROSS_SUPER_SLOTS; n++)
                if (table[k][n] != nullptr) DisplayAcrossSuperFormat(SHOW_INFO, table[k][n], 0);
            freeUnits(table[k], ACROSS_SUPER_SLOTS);
        }
        return;
    }
    // The slot index gives the print order, so no sort is needed: units in slots 2 and 5 print in
    // that order whichever machine came first.
    std::vector<SUPER_STATUS*> table(SUPERNODE_SLOTS, nullptr);
    for (int i = 0; i < count; i++) addToSuperTable(handle, machines[i], table.data());
    init_default_supernode_disp_recs();
    DisplaySuperFormat(SHOW_HEADER, nullptr);
    for (SUPER_STATUS* unit : table)
        if (unit != nullptr) DisplaySuperFormat(SHOW_INFO, unit);
    freeUnits(table.data(), SUPERNODE_SLOTS);
}

// The first region whose active region manager is the machine.
QvRegion* managedRegion(void** regions, QvMachine* machine) {
    // A null region array yields no region, as does a machine that manages none; the caller passes
    // that null on to CreateMachStatusLong.
    for (int i = 0; regions != nullptr && regions[i] != nullptr; i++) {
        QvRegion* region = static_cast<QvRegion*>(regions[i]);
        string active;
        region->get_activeRegMgr(active);
        if (Machine::nameCompare(active, machine->getName()) == 0) return region;
    }
    return nullptr;
}

// -l and -a print each machine as it is built.
void listMachinesInFull(QvrHandle* handle, void** machines, int count, void** regions) {
    if (commandLine.format == STATUS_ADAPTER_LONG_FORMAT) {
        // A single record serves all machines and is printed before the next one overwrites it, so
        // nothing may keep a pointer into it.
        ADAPTER_STATUS_LONG record = {};
        for (int i = 0; i < count; i++) {
            DisplayAdapterLongFormat(nullptr);
            CreateAdapterStatusLong(static_cast<QvMachine*>(machines[i]), &record);
            DisplayAdapterLongFormat(&record);
        }
        free(record.name);
        free(record.adapter_list);
        return;
    }
    MACH_STATUS_LONG record = {};
    for (int i = 0; i < count; i++) {
        QvMachine* machine = static_cast<QvMachine*>(machines[i]);
        QvRegion* region = managedRegion(regions, machine);
        DisplayLongFormat(nullptr);
        // Releases what the previous machine left in the record before it is filled again. In the
        // first round the record is still all zero. The call after the loop releases the last
        // machine's data.
        freeMachStatusLong(&record);
        CreateMachStatusLong(machine, &record, string(""), QvConfig::this_cluster, region, handle);
        DisplayLongFormat(&record);
    }
    freeMachStatusLong(&record);
}

// Runs the machine query and picks the way of printing: the long and adapter formats build and
// print machine by machine, the others build all records first so they can be sorted and sized.
void listMachines(QvrHandle* handle, QvrQuery** query, void** regions) {
    const StatusCommandLine& c = commandLine;
    Summary summary;
    // A summary needs the whole cluster, so a host list or a topology group turns it off, as does
    // any format but these two.
    summary.on = (c.format == STATUS_SHORT_FORMAT || c.format == STATUS_USER_F_FORMAT) && c.hosts == nullptr &&
                 !T_option;
    if (summary.on) summary.machines = CreateMachStatusSummary(QvConfig::this_cluster);
    void** machines = runQuery(handle, query, QVR_MACHINES_QUERY, c.hosts);
    int count = countOf(machines);
    if (count == 0) {
        noMachineStatus();
    } else if (c.format == STATUS_LONG_FORMAT || c.format == STATUS_ADAPTER_LONG_FORMAT) {
        listMachinesInFull(handle, machines, count, regions);
    } else {
        int built = 0;
        MACH_STATUS_SHORT** records = buildRecords(handle, machines, count, &built, summary);
        // With T_option the records keep the order in which the query returned the machines;
        // otherwise they are sorted by name.
        if (!T_option) sortRecords(records, built, Name_Comp);
        printMachineListing(records, built);
        if (summary.on) {
            NewLine();
            string cluster;
            DisplaySummary(summary.machines, summary.architectures, summary.unlisted, cluster,
                           QvConfig::this_cluster);
        }
    }
    // Reached on every path, also when no machine was found, since the machine summary is made
    // before the query runs. Both pointers are null when the summary is off.
    freeSummaries(summary.machines, summary.architectures);
}

}  // namespace

int main(int argc, char** argv) {
    // The level from the environment is applied before any option is read, so that one given on
    // the command line can still replace it.
    applyLevelFromEnvironment();
    CommandDescription qvrstatus = {"qvrstatus", "quivr.cat", "?HvL:", printShortUsage, printLongUsage,
                                    firstPassOption};
    // The options are read in two passes with the connection opened in between: the first goes
    // through firstPassOption, the second needs the handle to be open already.
    startCommand(qvrstatus, argc, argv);
    QvrHandle* handle = openResourceManager();
    readSecondPass(argc, argv);
    useStdoutPrinter();
    QvrQuery* query = nullptr;
    // The cluster listings print the regions with the clusters (the energy
    // listing reads them too, though it prints none); the long machine
    // listing shows the heartbeat values of the regions a machine manages.
    void** regions = nullptr;
    // Worked out after the second pass, when level and format are final. The adapter format does
    // not count, as listMachinesInFull uses no region for it.
    bool longMachines = commandLine.level == MACHINE_LEVEL && commandLine.format == STATUS_LONG_FORMAT;
    if (commandLine.d_flag || commandLine.level == CLUSTER_LEVEL || longMachines)
        regions = runQuery(handle, &query, QVR_REGIONS_QUERY, (const QvrFilter*)nullptr);
    // The order decides when several are set: d_flag wins over e_flag, and both win over the
    // level. Machines are the fallback for any level not named here.
    if (commandLine.d_flag) listRegions(regions);
    else if (commandLine.e_flag) listEnergyCoefficients(handle, &query);
    else if (commandLine.level == CLUSTER_LEVEL) listCluster(handle, &query, regions);
    else if (commandLine.level == MACHINE_GROUP_LEVEL) listMachineGroups(handle, &query);
    else if (commandLine.level == ACROSS_SUPER_LEVEL || commandLine.level == SUPER_LEVEL) listSupernodes(handle, &query);
    else listMachines(handle, &query, regions);
    // The query data goes first, because freeing it still needs the handle. It must outlive the
    // listing above, which works on objects the query returned. The pointer is null if no listing
    // used it.
    QvError* error = nullptr;
    if (query != nullptr) qvr_query_free_data(handle, &query, &error);
    delete error;
    // The deleted error must not be handed to the next call, so the pointer is cleared before it
    // is used again.
    error = nullptr;
    qvr_free_resmgr(&handle, &error);
    delete error;
    endCommand();
}
