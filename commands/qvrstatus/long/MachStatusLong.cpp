/*
 * Turns a machine object into a flat record of numbers and heap texts, and releases that record
 * again. CreateMachStatusLong first has the short record built and takes over most of its texts,
 * then reads the other values from the machine, while small helpers join lists into single texts.
 * The record owns its texts: storing a new one frees the old one first, and freeMachStatusLong
 * frees them all and leaves zeros. A record must therefore be zero-filled or already filled by
 * this code when it comes in.
 */
#include "MachStatusLong.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "MachStatusShort.h"
#include "MachineConnectivity.h"
#include "MachineResourceTexts.h"
#include "VectorText.h"
#include "api/QvrApi.h"
#include "api/QvrDataIds.h"
#include "config/QvMachine.h"
#include "config/QvRegion.h"
#include "util/QvError.h"
#include "util/TextFunctions.h"

namespace {

// The largest 32-bit int takes the place of a negative limit, so taking the smaller of it and a
// class's own count gives the class's count.
const int NO_LIMIT = 2147483647;

// Null is stored as an empty text, so the field holds a heap text either way. The old text is
// freed before the copy is made, so `text` must not point into the same field.
void setCopy(char*& field, const char* text) {
    free(field);
    field = strdupx(text != nullptr ? text : "");
}

// Takes over `text` (a heap text of the short record, or null).
void setTaken(char*& field, char*& text) {
    free(field);
    field = text;
    // Clearing the source leaves one owner, so the text is not freed a second time through the
    // short record.
    text = nullptr;
}

// A start daemon setting's text; null without settings or when empty.
void setSetting(char*& field, const string& text, bool present) {
    free(field);
    field = present && text.length() > 0 ? strdupx(text.c_str()) : nullptr;
}

// Asks the query API for one text of the machine. The error object is dropped, so the caller only
// sees the value, which stays null if the call stores nothing.
char* textOf(QvrHandle* handle, QvMachine* machine, int id) {
    char* value = nullptr;
    QvError* error = nullptr;
    qvr_get_data(handle, machine, id, &value, &error);
    delete error;
    return value;
}

// SMT_SMT2 counts as enabled too; a state outside the three named ones reads "Not Supported".
const char* smtText(int state) {
    switch (state) {
    case QvMachine::SMT_DISABLED: return "Disabled";
    case QvMachine::SMT_ENABLED:
    case QvMachine::SMT_SMT2: return "Enabled";
    default: return "Not Supported";
    }
}

// Each text followed by one blank.
string blankAfterEach(const std::vector<string>& texts) {
    string out;
    for (const string& t : texts) out += t + " ";
    return out;
}

// Lists each class as name(count), where count is the smaller of the class's max_jobs and the
// machine's starter limit. With 4 starters, a class of 10 jobs shows 4 and a class of 2 shows 2.
// Each piece ends in a blank, the last one included.
string configuredClasses(QvMachine* m) {
    int limit = m->get_max_starters();
    if (limit < 0) limit = NO_LIMIT;
    // Where no start daemon runs the limit is 0, so classes with a positive count drop out at the
    // zero check below. This must follow the negative check, which would otherwise not matter for
    // such a machine.
    if (m->get_startd_runs_here() == 0) limit = 0;
    string out;
    for (const QvRunclass& c : m->get_runclass_list()) {
        int n = c.max_jobs < limit ? c.max_jobs : limit;
        if (n == 0) continue;
        string piece;
        piece.sprintf("%s(%d) ", c.name.c_str(), n);
        out += piece;
    }
    return out;
}

// The step list's identifiers, each once, in first-seen order.
string runningSteps(QvMachine* m) {
    std::vector<string> seen;
    Vector<string>& steps = m->get_step_list();
    for (int i = 0; i < steps.size(); i++) {
        bool known = false;
        // Once `known` is true the || skips further comparisons. A plain scan keeps the first-seen
        // order, which a sorted set would lose.
        for (const string& s : seen) known = known || strcmpx(s.c_str(), steps[i].c_str()) == 0;
        if (!known) seen.push_back(steps[i]);
    }
    string out;
    // The blank goes before every step but the first, so there is none at the end, unlike in the
    // class, pool and feature texts.
    for (size_t i = 0; i < seen.size(); i++) out += (i > 0 ? " " : "") + seen[i];
    return out;
}

// Joins the places whose number is not -1, in the fixed order of the table. Numbers are padded to
// at least three digits: 3 and 12 give "supernode_003,segment_012", while 1000 stays "1000". The
// comma depends on the text so far, so a skipped first place leaves no stray comma.
string topologyGroup(QvMachine* m) {
    struct {
        const char* prefix;
        int number;
    } places[] = {{"supernode_", m->get_super_node()},
                  {"segment_", m->get_super_segment()},
                  {"shuffle_", m->get_shuffle_exchange_segment()},
                  {"sector_", m->get_sector()}};
    string out;
    for (const auto& p : places) {
        if (p.number == -1) continue;
        string piece;
        piece.sprintf("%s%s%03d", out.length() > 0 ? "," : "", p.prefix, p.number);
        out += piece;
    }
    return out;
}

string supportedFrequencies(QvMachine* m) {
    const Vector<int>& kHz = m->get_supported_frequencies();
    string out;
    for (int i = 0; i < kHz.size(); i++) {
        string piece;
        // Dividing kHz by 1000000.0 gives GHz with its fraction, so 2500000 becomes "2.50 GHZ".
        // The comma follows each value except the last. The cast only serves the index operator;
        // the list is not changed.
        piece.sprintf(i + 1 < kHz.size() ? "%.2f GHZ," : "%.2f GHZ", const_cast<Vector<int>&>(kHz)[i] / 1000000.0);
        out += piece;
    }
    return out;
}

// The adapter lines, each text once; the first HFI adapter gives the
// collective groups.
void adapters(QvMachine* m, MACH_STATUS_LONG& r) {
    Vector<string> texts;
    bool hfiSeen = false;
    for (QvAdapter* adapter : m->adapters()) {
        if (adapter == nullptr) continue;
        string text;
        adapter->format(text, 1);
        // A repeated text is skipped before the HFI check, so an HFI adapter counts only if its
        // text is new.
        if (texts.find(text)) continue;
        texts.insert(text);
        if (!hfiSeen && adapter->sub_type() == QV_HFIAdapterType) {
            hfiSeen = true;
            // The cast relies on the sub_type check just above. Without an HFI adapter the field
            // keeps the value it came in with.
            r.collective_groups = static_cast<QvHFIAdapter*>(adapter)->collectiveGroups();
        }
    }
    free(r.adapter_list);
    r.adapter_list = VectorStringToChar3(&texts, 1);
}

}  // namespace

// Values set under a condition (heartbeat, region name, collective groups, energy) are left as
// they were when the condition fails. Before reusing a record for another machine, call
// freeMachStatusLong so that nothing of the previous one remains.
void CreateMachStatusLong(QvMachine* machine, MACH_STATUS_LONG* record, string cluster_name, QvCluster*,
                          QvRegion* region, QvrHandle* handle) {
    MACH_STATUS_LONG& r = *record;
    QvMachine* m = machine;
    // Name and the daemons' states as the short record has them.
    MACH_STATUS_SHORT brief = {};
    // This has to come first: full_name is copied from the name taken here, and the configuration
    // time depends on startd_avail.
    CreateMachStatusShort(handle, machine, &brief, cluster_name);
    setTaken(r.name, brief.name);
    r.schedd_avail = brief.schedd_avail;
    r.startd_avail = brief.startd_avail;
    setTaken(r.schedd_state, brief.schedd_state);
    setTaken(r.startd_state, brief.startd_state);
    setTaken(r.arch, brief.arch);
    setTaken(r.op_sys, brief.op_sys);
    r.schedd_jobq = brief.schedd_jobq;
    r.load_avg = brief.load_avg;
    r.kbd_idle = brief.kbd_idle;
    // These are the short record's texts that are not taken over; the long record gets its own
    // cluster name, resources and mcms further down.
    free(brief.cluster_name);
    free(brief.consumable_res);
    free(brief.mcms);
    setCopy(r.full_name, r.name);

    bool settings = m->hasStartdSettings();
    setSetting(r.start_expr, m->startdExpression("START"), settings);
    setSetting(r.suspend_expr, m->startdExpression("SUSPEND"), settings);
    setSetting(r.continue_expr, m->startdExpression("CONTINUE"), settings);
    setSetting(r.vacate_expr, m->startdExpression("VACATE"), settings);
    setSetting(r.kill_expr, m->startdExpression("KILL"), settings);
    setSetting(r.machine_mode, m->get_machine_mode(), settings);

    r.virt_mem = m->get_swap_space();
    r.real_mem = m->get_real_memory();
    r.entered_cur_state = m->get_startd_enteredstate();
    r.exe_disk = m->get_disk();
    r.tmp = m->get_tmp();
    r.free_real_memory = m->get_free_real_memory();
    r.pages_freed = m->get_pages_freed();
    r.pages_scanned = m->get_pages_scanned();
    r.pages_paged_in = m->get_pages_paged_in();
    r.pages_paged_out = m->get_pages_paged_out();
    r.large_page_size = m->get_large_page_size();
    r.large_page_count = m->get_large_page_count();
    r.large_page_free = m->get_large_page_free();
    r.total_real_mem = m->get_total_real_memory();
    // Without a region the two heartbeat values stay untouched, 0 in a zero-filled record.
    if (region != nullptr) {
        r.adapter_heartbeat_interval = region->adapterHeartbeatInterval();
        r.adapter_heartbeat_retries = region->adapterHeartbeatRetries();
    }
    string regionName = m->getMyRegion();
    if (regionName.length() > 0) setCopy(r.region, regionName.c_str());
    std::vector<string> pools;
    for (int pool : m->get_pool_list()) pools.push_back(string(pool));
    setCopy(r.pool_list, blankAfterEach(pools).c_str());
    std::vector<string> features;
    Vector<string>& featureList = m->get_feature_list();
    for (int i = 0; i < featureList.size(); i++) features.push_back(featureList[i]);
    setCopy(r.feature_list, blankAfterEach(features).c_str());

    string connectivity;
    MachineConnectivityInfo(m, connectivity);
    setCopy(r.switchConnectivity, connectivity.c_str());
    adapters(m, r);

    setCopy(r.config_classes, configuredClasses(m).c_str());
    // Stored as the machine has it, even when negative; only the staging limit below is mapped to
    // NO_LIMIT.
    r.max_tasks = m->get_max_starters();
    r.prestarted_starters = m->get_prestarted_starters();
    int staging = m->get_max_dstg_starters();
    r.max_dstg_tasks = staging < 0 ? NO_LIMIT : staging;
    setCopy(r.step_ids, runningSteps(m).c_str());

    r.config_time_stamp = r.startd_avail == 1 ? m->get_startd_configtime() : 0;
    r.cpus = m->get_cpus();
    r.speed = m->get_machine_speed();
    free(r.consumable_res);
    // The returned text is stored without a copy, so the record becomes its owner. The mcms text
    // is handled the same way.
    r.consumable_res = consumableResourcesText(m, true, 2048);
    setCopy(r.rset_sup_type, m->get_rset_support().c_str());
    free(r.mcms);
    r.mcms = mcmsText(m, 22, true);
    setCopy(r.subnet, m->get_subnet().c_str());
    r.master_mach_prio = m->get_master_machine_priority() ? 1.0 : 0.0;
    r.custom_metric = m->get_custom_metric();
    r.schedd_running = m->schedd_running;
    r.schedd_pending = m->schedd_pending;
    r.schedd_starting = m->schedd_starting;
    r.schedd_idle = m->schedd_idle;
    r.schedd_unexpanded = m->schedd_unexpanded;
    r.schedd_held = m->schedd_held;
    r.schedd_removed = m->schedd_removed;
    r.schedd_removed_pending = m->schedd_remove_pending;
    r.schedd_completed = m->schedd_completed;
    r.dependent_notrun = -1;
    r.time_stamp = (int)m->timeStamp();
    setCopy(r.smt_state, smtText(m->get_smt_state()));
    setCopy(r.cluster_name, cluster_name.c_str());

    setCopy(r.topology_group, topologyGroup(m).c_str());
    // Frequencies the machine holds are ignored unless it is energy aware, so a zero-filled record
    // keeps 0 and a null text.
    if (m->get_energy_aware_enabled()) {
        r.energy_aware_enabled = 1;
        r.current_power_frequency = m->get_current_frequency();
        setCopy(r.supported_power_frequency, supportedFrequencies(m).c_str());
    }
    free(r.machine_group);
    r.machine_group = textOf(handle, m, QVR_MachineMachineGroupName);
    free(r.island);
    r.island = textOf(handle, m, QVR_MachineIsland);
}

void freeMachStatusLong(MACH_STATUS_LONG* record) {
    MACH_STATUS_LONG& r = *record;
    // Every char* field of the struct has to be in this list, also those that are not filled. A
    // text field added to the struct but not here would leak, as the memset wipes its pointer.
    char** texts[] = {&r.name, &r.startd_state, &r.op_sys, &r.arch, &r.full_name, &r.start_expr, &r.suspend_expr,
                      &r.continue_expr, &r.vacate_expr, &r.kill_expr, &r.machine_mode, &r.mach_prio, &r.sys_prio,
                      &r.config_classes, &r.avail_classes, &r.draining_classes, &r.drained_classes, &r.pool_list,
                      &r.switchConnectivity, &r.adapter_list, &r.feature_list, &r.consumable_res, &r.mcms,
                      &r.rset_sup_type, &r.subnet, &r.schedd_state, &r.step_ids, &r.cluster_name, &r.smt_state,
                      &r.region, &r.machine_group, &r.topology_group, &r.island, &r.supported_power_frequency};
    for (char** t : texts) free(*t);
    memset(record, 0, sizeof *record);
}
