/*
 * Gathers and prints the summary of the machine status listing. One table holds the machines of
 * the configured list, marked present as their records come in; the other adds up machines, jobs
 * and tasks per architecture and operating system. Both must be filled before they are displayed,
 * and freed after that. The first table ends in a null pointer, while the second is measured by
 * arch_opsys_cur_len, so the process can keep only one of that kind.
 */
#include "MachineSummary.h"

#include <cstdlib>
#include <cstring>

#include "ClusterListings.h"
#include "MachineColumns.h"
#include "StatusGlobals.h"
#include "cmdutil/CmdUtil.h"
#include "config/QvCluster.h"
#include "config/QvMachine.h"
#include "util/TextFunctions.h"

// Slots in use in the architecture table, the "Unknown Arch" slot 0 included. Displaying and
// freeing go by this count.
int arch_opsys_cur_len = 0;

namespace {

const char* const UNKNOWN_ARCH = "Unknown Arch";

// The architecture table's room; the first call makes the table.
int arch_opsys_first_call = 1;
// Entries the table can hold; one more slot is allocated, so a null pointer still follows a full
// table.
int arch_opsys_max_len = 128;

// `array` of `slots` pointers grown to `grown` slots, the new ones cleared.
template <class T>
T** grow(T** array, int slots, int grown) {
    T** bigger = static_cast<T**>(realloc(array, grown * sizeof *array));
    if (bigger == nullptr) OutOfMemory();
    memset(bigger + slots, 0, (grown - slots) * sizeof *bigger);
    return bigger;
}

char* copyOf(const char* text) {
    char* copy = strdupx(text);
    if (copy == nullptr) OutOfMemory();
    return copy;
}

void printName(const char* name) { dprintfx(USER_MESSAGE, 16, 6, "%1$s\n", name); }

}  // namespace

// Without a cluster the result is an empty table, not null. Entries start zeroed, so a machine
// counts as not present until UpdateMachStatusSummary() finds its record.
MACH_STATUS_SUMMARY** CreateMachStatusSummary(QvCluster* cluster) {
    int room = 128;
    MACH_STATUS_SUMMARY** table = static_cast<MACH_STATUS_SUMMARY**>(calloc(room + 1, sizeof(MACH_STATUS_SUMMARY*)));
    if (table == nullptr) OutOfMemory();
    if (cluster == nullptr) return table;
    int count = 0;
    for (const string& name : cluster->get_machine_list()) {
        if (count == room) {
            // The terminator's slot is counted on both sides: at 128 entries the array goes from
            // 129 to 161 pointers and `room` becomes 160.
            table = grow(table, room + 1, room + 33);
            room += 32;
        }
        QvMachine* machine = dynamic_cast<QvMachine*>(Machine::get_machine(name.c_str()));
        if (machine == nullptr) continue;  // no valid host name
        MACH_STATUS_SUMMARY* entry = static_cast<MACH_STATUS_SUMMARY*>(calloc(1, sizeof *entry));
        if (entry == nullptr) OutOfMemory();
        // The name is the machine object's own, which need not be spelled as in the list.
        entry->name = copyOf(machine->getName().c_str());
        entry->submit_only = machine->get_submit_only() != 0 ? 1 : 0;
        table[count++] = entry;
    }
    return table;
}

// Marks the first entry whose name matches the record's. A record without a match goes to
// `unlisted`, which DisplaySummary() prints as present but not on the machine_list.
void UpdateMachStatusSummary(MACH_STATUS_SHORT* record, MACH_STATUS_SUMMARY** summary, Vector<string>& unlisted) {
    for (MACH_STATUS_SUMMARY** entry = summary; entry != nullptr && *entry != nullptr; entry++) {
        if (Machine::nameCompare((*entry)->name, record->name != nullptr ? record->name : "") != 0) continue;
        (*entry)->resd_present = 1;
        (*entry)->schedd_avail = record->schedd_avail;
        (*entry)->startd_avail = record->startd_avail;
        (*entry)->schedd_jobq = record->schedd_jobq;
        return;
    }
    unlisted.insert(string(record->name));
}

// Adds the machine to the entry of its architecture and system, or makes a new one. The first call
// creates the table whatever *table holds; later calls must pass the same table back, as its
// length is kept outside it. The result is 0.
int AppendToArchOpsysSummary(QvMachine* machine, ARCH_OPSYS_SUMMARY*** table) {
    ARCH_OPSYS_SUMMARY** t = *table;
    if (arch_opsys_first_call) {
        t = static_cast<ARCH_OPSYS_SUMMARY**>(calloc(arch_opsys_max_len + 1, sizeof *t));
        ARCH_OPSYS_SUMMARY* unknown = static_cast<ARCH_OPSYS_SUMMARY*>(calloc(1, sizeof *unknown));
        if (t == nullptr || unknown == nullptr) OutOfMemory();
        unknown->arch_opsys = copyOf(UNKNOWN_ARCH);
        t[0] = unknown;
        arch_opsys_cur_len = 1;
        arch_opsys_first_call = 0;
    }
    const string& arch = machine->get_architecture();
    const string& opsys = machine->get_opsys();
    // Only a machine lacking both texts is unknown. With just the architecture "x" the key is
    // "x/", which gets an entry of its own.
    bool unknown = arch.empty() && opsys.empty();
    string key = arch + "/" + opsys;
    int queued = machine->schedd_total_jobs;
    int running = machine->get_startd_running();
    ARCH_OPSYS_SUMMARY* found = nullptr;
    if (unknown) found = t[0];
    // The search starts after slot 0, which is chosen by the test above and not by its text.
    for (int i = 1; found == nullptr && i < arch_opsys_cur_len; i++)
        if (strcmp(t[i]->arch_opsys, key.c_str()) == 0) found = t[i];
    if (found != nullptr) {
        found->machine_total++;
        found->schedd_jobq_total += queued;
        found->startd_jobs_running_total += running;
    } else {
        if (arch_opsys_cur_len == arch_opsys_max_len) {
            t = grow(t, arch_opsys_max_len + 1, arch_opsys_max_len + 33);
            arch_opsys_max_len += 32;
        }
        ARCH_OPSYS_SUMMARY* entry = static_cast<ARCH_OPSYS_SUMMARY*>(calloc(1, sizeof *entry));
        if (entry == nullptr) OutOfMemory();
        entry->arch_opsys = copyOf(key.c_str());
        entry->machine_total = 1;
        entry->schedd_jobq_total = queued;
        entry->startd_jobs_running_total = running;
        t[arch_opsys_cur_len++] = entry;
    }
    *table = t;
    return 0;
}

// Prints the totals, then where the resource manager runs, then the listed machines that are
// submit-only or absent, and last the unlisted ones. The two unnamed parameters are not used.
void DisplaySummary(MACH_STATUS_SUMMARY** summary, ARCH_OPSYS_SUMMARY** table, Vector<string>& unlisted, string&,
                    QvCluster*) {
    int machines = 0, jobs = 0, tasks = 0;
    for (int i = 0; table != nullptr && i < arch_opsys_cur_len; i++) {
        ARCH_OPSYS_SUMMARY* e = table[i];
        // Slot 0 exists even when no machine was unknown; its line is then left out.
        if (i == 0 && e->machine_total == 0) continue;
        dprintfx(USER_MESSAGE, 16, 234, "%1$-22.22s  %2$5d machines  %3$5d  jobs  %4$5d  running tasks\n",
                 e->arch_opsys, e->machine_total, e->schedd_jobq_total, e->startd_jobs_running_total);
        machines += e->machine_total;
        jobs += e->schedd_jobq_total;
        tasks += e->startd_jobs_running_total;
    }
    dprintfx(USER_MESSAGE, 16, 235, "Total Machines          %1$5d machines  %2$5d  jobs  %3$5d  running tasks\n",
             machines, jobs, tasks);
    NewLine();

    const char* active = currentActiveResd();
    // A name other than the configured one means that an alternate has taken over, and both hosts
    // are shown.
    if (strcmp(active, ResourceManager.c_str()) == 0) {
        dprintfx(PLAIN_MESSAGE, "The Resource Manager is defined on %1$s\n\n", active);
    } else {
        dprintfx(PLAIN_MESSAGE, "The Resource Manager is defined on %1$s, but is unusable\n",
                 ResourceManager.c_str());
        dprintfx(PLAIN_MESSAGE, "Alternate Resource Manager is serving from %s\n", active);
        NewLine();
    }

    if (summary == nullptr || summary[0] == nullptr) {
        dprintfx(USER_MESSAGE, 16, 2, "All machines on the machine_list are present.\n");
    } else {
        int submitOnly = 0, absent = 0;
        // Submit-only machines are listed apart and are not absent. The active resource manager's
        // host is left out too, since it has evidently answered. Counting and printing share this
        // test, so the heading's number agrees with the names below it.
        auto isAbsent = [&](const MACH_STATUS_SUMMARY* e) {
            return !e->submit_only && !e->resd_present && strcmp(e->name, active) != 0;
        };
        for (MACH_STATUS_SUMMARY** e = summary; *e != nullptr; e++) {
            if ((*e)->submit_only) submitOnly++;
            if (isAbsent(*e)) absent++;
        }
        if (submitOnly > 0) {
            if (submitOnly == 1) dprintfx(USER_MESSAGE, 16, 78, "The following machine is marked SUBMIT_ONLY\n");
            else dprintfx(USER_MESSAGE, 16, 79, "The following machines are marked SUBMIT_ONLY\n");
            for (MACH_STATUS_SUMMARY** e = summary; *e != nullptr; e++)
                if ((*e)->submit_only) printName((*e)->name);
            NewLine();
        }
        // Submit-only machines do not stand in the way of this message; it can follow their list.
        if (absent == 0) {
            dprintfx(USER_MESSAGE, 16, 2, "All machines on the machine_list are present.\n");
        } else {
            if (absent == 1) dprintfx(USER_MESSAGE, 16, 80, "The following machine is absent\n");
            else dprintfx(USER_MESSAGE, 16, 81, "The following %1$d machines are marked absent\n", absent);
            for (MACH_STATUS_SUMMARY** e = summary; *e != nullptr; e++)
                if (isAbsent(*e)) printName((*e)->name);
            NewLine();
        }
    }

    int k = unlisted.size();
    if (k > 0) {
        NewLine();
        if (k == 1) dprintfx(USER_MESSAGE, 16, 83, "The following machine is present, but not on the machine_list.\n");
        else
            dprintfx(USER_MESSAGE, 16, 84, "The following %1$d machines are present, but not on the machine_list.\n",
                     k);
        for (int i = 0; i < k; i++) printName(unlisted[i].c_str());
    }
}

// Either table may be null. This must come after the last use of both: the architecture table's
// length and first-call flag keep their values, so nothing can be appended afterwards.
void freeSummaries(MACH_STATUS_SUMMARY** summary, ARCH_OPSYS_SUMMARY** table) {
    for (int i = 0; table != nullptr && i < arch_opsys_cur_len; i++) {
        free(table[i]->arch_opsys);
        free(table[i]);
    }
    free(table);
    for (MACH_STATUS_SUMMARY** e = summary; e != nullptr && *e != nullptr; e++) {
        free((*e)->name);
        free(*e);
    }
    free(summary);
}
