/*
 * Connects the command to the resource manager, runs the query that the options select and passes
 * the answer to a listing. openResourceManager must come first, because runQuery and queryAndList
 * use the rm_handle and api_process it sets. queryAndList picks the query type and filters from
 * commandLine, lets runQuery fetch the objects, and frees the query data only after the listing
 * has finished with them.
 */
#include "JobQuery.h"

#include <unistd.h>

#include <cstring>

#include "JobListing.h"
#include "JobSummaryListing.h"
#include "QrmStatListing.h"
#include "QueueGlobals.h"
#include "QueueOptions.h"
#include "RecordText.h"
#include "api/QvrApi.h"
#include "api/ResourceManagerApiProcess.h"
#include "cmdutil/CmdUtil.h"
#include "config/Configuration.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "fwork/Machine.h"
#include "util/QvError.h"
#include "util/UserLookup.h"

namespace {

int countOf(void** objects) {
    int n = 0;
    while (objects != nullptr && objects[n] != nullptr) n++;
    return n;
}

// A failed lookup gives an empty name instead of ending the command, unlike the password check of
// the long listing.
string invokingUser() {
    struct passwd entry;
    char* buffer = nullptr;
    if (getpwuid_qv(getuid(), &entry, &buffer, 1024) != 0) {
        free(buffer);
        return string("");
    }
    // The name is taken before the free, since pw_name can point into the buffer.
    string name(entry.pw_name);
    free(buffer);
    return name;
}

// The job query's filters: without a job list the host, user and medium
// ones in that order, with one the job and step lists (for -w the steps
// first).
int jobFilters(QvrFilter* filters) {
    const QueueCommandLine& c = commandLine;
    int n = 0;
    auto add = [&](int type, char** data) {
        // Callers pass an array of two filters, so a third one is reported here before it could be
        // written past the end.
        if (n == 2) InternalErrors();
        filters[n++] = QvrFilter{type, data};
    };
    if (c.joblist_flag) {
        bool stepsFirst = c.minor == QRY_QRMSTAT;
        if (stepsFirst && c.step_count > 0) add(QVR_QUERY_STEPID, c.steps);
        if (c.job_count > 0) add(QVR_QUERY_JOBID, c.jobs);
        if (!stepsFirst && c.step_count > 0) add(QVR_QUERY_STEPID, c.steps);
        return n;
    }
    // Without a job list, -w queries with no filter at all, even when hosts or users were given.
    if (c.minor == QRY_QRMSTAT) return 0;
    if (c.h_flag) add(QVR_QUERY_HOST, c.hosts);
    if (c.u_flag) add(QVR_QUERY_USER, c.users);
    if (c.medium) add(QVR_QUERY_MEDIUM, nullptr);
    return n;
}

}  // namespace

void noJobStatus() { dprintfx(USER_MESSAGE, 14, 3, "%1$s: There is currently no job status to report.\n", MyName); }

void unreachableDaemon(const char* daemon, const char* host) {
    dprintfx(USER_MESSAGE, 16, 113,
             "%1$s: 2512-301 An error occurred while receiving data from the %2$s daemon on host %3$s.\n", MyName,
             daemon, host);
}

void openResourceManager() {
    string primary;
    rm_handle = openResourceManagerHandle(primary);
    api_process = ResourceManagerApiProcess::theResourceManagerApiProcess;
    std::shared_ptr<const Configuration> config = api_process->configuration();
    string active = api_process->currentResourceManagerHost();
    // The current host is preferred; primary serves when that name is empty.
    activeResd = copyText(active.length() > 0 ? active : primary);
    MyMachine = Machine::find_machine(api_process->myHostName().c_str(), 0);
    UserName = invokingUser();
    User_Name = copyText(UserName);
    // UserName must be set before this loop. The flag is only raised here, so a user missing from
    // the list keeps its earlier value.
    for (const string& admin : config->list("QUIVR_ADMIN"))
        if (admin == UserName) UserIsAdministrator = 1;
}

void** runQuery(QvrQuery** query, int type, int count, const QvrFilter* filters) {
    QvError* error = nullptr;
    // The code below goes on as if the query had been set, so exitWithQueryError has to end the
    // command.
    if (qvr_query_set(rm_handle, query, type, count, filters, &error) != 0) exitWithQueryError(error);
    void** objects = nullptr;
    int rc = qvr_query_get_data(rm_handle, *query, QVR_QUERY_RESOURCE_MANAGER, nullptr, &objects, &error);
    // A communication failure gets its own message because that one names the daemon and the host;
    // other failures are reported from the error object.
    if (rc == QVR_API_COMM_ERROR) {
        unreachableDaemon("Quivr_resource_mgr", api_process->currentResourceManagerHost().c_str());
        exitCommand(1);
    }
    if (rc != 0) exitWithQueryError(error);
    return objects;
}

void queryAndList() {
    const QueueCommandLine& c = commandLine;
    QvrQuery* query = nullptr;
    QvrFilter filters[2];
    switch (c.minor) {
    case QRY_USER:
    case QRY_GROUP:
    case QRY_CLASSES:
    case QRY_TOTAL: {
        int kind = c.minor == QRY_USER ? QVR_QUERY_USER : c.minor == QRY_GROUP ? QVR_QUERY_GROUP : QVR_QUERY_CLASS;
        // QRY_TOTAL falls through to QVR_QUERY_CLASS here, but the filter count passed for it is
        // 0, so the kind does not matter.
        filters[0] = QvrFilter{kind, nullptr};
        void** rows = runQuery(&query, QVR_JOBQ_SUMMARY_QUERY, c.minor == QRY_TOTAL ? 0 : 1, filters);
        if (rows != nullptr)
            DisplayJobSummaryInfo(rm_handle, rows, countOf(rows), c.minor);
        else
            noJobStatus();
        break;
    }
    case QRY_REGULAR: {
        void** jobs = runQuery(&query, QVR_JOBS_QUERY, jobFilters(filters), filters);
        if (jobs != nullptr)
            DisplayJobInfo(reinterpret_cast<Job**>(jobs), countOf(jobs), const_cast<int*>(c.categories),
                           c.category_count, c.major, QRY_REGULAR, c.medium);
        else
            noJobStatus();
        break;
    }
    case QRY_QRMSTAT: {
        QvCluster* cluster = QvConfig::this_cluster;
        if (cluster == nullptr || cluster->consumableEnforcement() == 0) {
            dprintfx(PLAIN_MESSAGE, "%1$s: Consumable resources are not being enforced for this cluster.\n", MyName);
            break;
        }
        // With hosts and steps both named, the lists go straight to ProcessQrmStat. No query is
        // made, and query stays null.
        if (c.h_flag && c.joblist_flag && c.step_count > 0) {
            ProcessQrmStat(c.hosts, c.steps);
            break;
        }
        void** jobs = runQuery(&query, QVR_JOBS_QUERY, jobFilters(filters), filters);
        if (jobs != nullptr)
            ProcessJobsForQrmStat(reinterpret_cast<Job**>(jobs));
        else
            noJobStatus();
        break;
    }
    default: InternalErrors();
    }
    QvError* error = nullptr;
    // The listed objects belong to the query, so this has to follow the listing. Paths that broke
    // off before runQuery leave query null and skip it.
    if (query != nullptr) qvr_query_free_data(rm_handle, &query, &error);
    delete error;
}
