/*
 * Asks the start daemons for the resource figures of running steps and prints them. Both entry
 * points set up a query filtered by step, send it to a host through askStartd, hand the first
 * object returned to DisplayQrmStatInfo and free the query at the end. ProcessJobsForQrmStat does
 * this for each machine of each running step, ProcessQrmStat for one host. They share rm_handle,
 * and failures reach the command's exit code through set_rc.
 */
#include "QrmStatListing.h"

#include <string>

#include "JobQuery.h"
#include "QueueGlobals.h"
#include "api/QrmStat.h"
#include "api/QvrApi.h"
#include "cmdutil/CmdUtil.h"
#include "job/Job.h"
#include "job/Step.h"
#include "util/QvError.h"

namespace {

const char* const STARTD = "Quivr_startd";

void stepBanner(const char* id) {
    dprintfx(USER_MESSAGE, 14, 446, "=============== Job Step %1$s ===============\n", id);
}

// The error object's explanation, and the exit code 1.
void failed(QvError*& error) {
    QvError::explain(error, D_ALWAYS);
    delete error;
    // The pointer is taken by reference and cleared, so a caller such as askStartd can delete it
    // again without harm.
    error = nullptr;
    set_rc(1);
}

// The statistics query over `steps` (no filter for null).
int setQuery(QvrQuery** query, char** steps, QvError** error) {
    // With null `steps` the filter count is 0, so the filter built here is not applied.
    QvrFilter filter{QVR_QUERY_STEPID, steps};
    return qvr_query_set(rm_handle, query, QVR_QRMSTAT_QUERY, steps != nullptr ? 1 : 0, &filter, error);
}

// Asks `host`'s start daemon. A daemon not reached (2512-301) or a failed
// query (its error) sets the exit code to 1; the result is the query's.
int askStartd(QvrQuery* query, const char* host, void*** objects) {
    QvError* error = nullptr;
    *objects = nullptr;
    int rc = qvr_query_get_data(rm_handle, query, QVR_QUERY_STARTD, host, objects, &error);
    // A daemon that cannot be reached is reported by its host name instead of through the error
    // object; any other failure prints the error's explanation.
    if (rc == QVR_API_COMM_ERROR) {
        unreachableDaemon(STARTD, host);
        set_rc(1);
    } else if (rc != 0) {
        failed(error);
    }
    delete error;
    return rc;
}

void freeQuery(QvrQuery*& query) {
    // Lets callers free before the first query exists, as the walk over the steps does on its
    // first pass.
    if (query == nullptr) return;
    QvError* error = nullptr;
    qvr_query_free_data(rm_handle, &query, &error);
    delete error;
}

}  // namespace

int ProcessJobsForQrmStat(Job** jobs) {
    if (jobs == nullptr) {
        set_rc(1);
        return -1;
    }
    bool anyRunning = false;
    QvrQuery* query = nullptr;
    for (int j = 0; jobs[j] != nullptr; j++) {
        JobStepList* steps = jobs[j]->steps();
        JobStepList::cursor_t cursor = nullptr;
        for (Step* step = steps->next(cursor); step != nullptr; step = steps->next(cursor)) {
            // Steps in other states get no banner and no query.
            if (step->state() != Step::STATE_RUNNING) continue;
            anyRunning = true;
            stepBanner(step->resmgrid().c_str());
            // The query is bound to one step by its filter, so the previous step's query is
            // released before a new one is set up.
            freeQuery(query);
            // The filter takes an array of writable strings ended by null. This copy supplies the
            // characters and lives until the step's last machine has been asked.
            std::string id = step->id().c_str();
            char* ids[] = {&id[0], nullptr};
            QvError* error = nullptr;
            if (setQuery(&query, ids, &error) != 0) {
                failed(error);
                // A query that cannot be set up ends the whole walk, unlike a daemon that fails to
                // answer, which costs only its own host block.
                return -1;
            }
            MachineStatusSet& machines = step->machineStatus();
            MachineStatusSet::cursor_t m = nullptr;
            for (QvMachine* machine = machines.next(m); machine != nullptr; machine = machines.next(m)) {
                const char* host = machine->getName().c_str();
                void** objects = nullptr;
                // askStartd has already printed the failure and set the exit code.
                if (askStartd(query, host, &objects) != 0) continue;
                if (objects != nullptr && objects[0] != nullptr)
                    DisplayQrmStatInfo(host, static_cast<QrmStat*>(objects[0]));
                else
                    noJobStatus();
            }
        }
    }
    // Reached with no running step, also for an empty list. The result is still 0.
    if (!anyRunning) noJobStatus();
    freeQuery(query);
    return 0;
}

int ProcessQrmStat(char** hosts, char** steps) {
    const char* host = hosts != nullptr && hosts[0] != nullptr ? hosts[0] : "";
    QvrQuery* query = nullptr;
    QvError* error = nullptr;
    int rc = setQuery(&query, steps, &error);
    if (rc != 0) {
        failed(error);
        return rc;
    }
    void** objects = nullptr;
    rc = askStartd(query, host, &objects);
    if (rc == 0) {
        if (objects != nullptr && objects[0] != nullptr) {
            // For step hostB.5.0 on hostD the banner names hostB.5.0@hostD. The filter receives
            // the whole `steps` list, but only its first entry is named here.
            std::string banner = std::string(steps != nullptr && steps[0] != nullptr ? steps[0] : "") + "@" + host;
            stepBanner(banner.c_str());
            rc = DisplayQrmStatInfo(host, static_cast<QrmStat*>(objects[0]));
        } else {
            // An answer without objects is not a failure: `rc` stays 0.
            noJobStatus();
        }
    }
    freeQuery(query);
    return rc;
}

// Each format has to match the width of its field: the int snapshots use %d, the totals and
// high-water marks %lld.
int DisplayQrmStatInfo(const char* host, QrmStat* stat) {
    if (stat == nullptr) return -1;
    dprintfx(USER_MESSAGE, 14, 410, "%1$s", host);
    dprintfx(PLAIN_MESSAGE, ":\n");
    dprintfx(USER_MESSAGE, 14, 447, "\tResource: CPU\n");
    dprintfx(USER_MESSAGE, 14, 448, "\t\tsnapshot: %1$d\n", stat->cpu_snapshot_usage);
    dprintfx(USER_MESSAGE, 14, 449, "\t\ttotal: %1$lld\n", stat->cpu_total_usage);
    dprintfx(USER_MESSAGE, 14, 450, "\tResource: Real Memory\n");
    dprintfx(USER_MESSAGE, 14, 448, "\t\tsnapshot: %1$d\n", stat->memory_snapshot_usage);
    dprintfx(USER_MESSAGE, 14, 451, "\t\thigh water: %1$lld\n", stat->memory_high_water);
    dprintfx(USER_MESSAGE, 14, 805, "\tResource: Virtual Memory\n");
    // This snapshot is printed with %lld, so it cannot share message 448, whose text takes an int.
    dprintfx(USER_MESSAGE, 14, 806, "\t\tsnapshot: %1$lld\n", stat->vmemory_snapshot_usage);
    dprintfx(USER_MESSAGE, 14, 451, "\t\thigh water: %1$lld\n", stat->vmemory_high_water);
    dprintfx(USER_MESSAGE, 14, 808, "\tResource: Large Page Memory\n");
    dprintfx(USER_MESSAGE, 14, 448, "\t\tsnapshot: %1$d\n", stat->largepage_snapshot_usage);
    return 0;
}
