/*
 * Implements the C-style query interface: a handle is opened, a query is set on it with its
 * filters, run against a daemon, its objects are read by data id, and query and handle are freed.
 * Running a query turns it into a request and a reply form, sends it in one or more attempts, and
 * stores each good answer on the query, where qvr_get_data later looks objects up. Each entry
 * point that takes an open handle checks it with QvrHandle::live before using it.
 */
#include "api/QvrApi.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "ApiQuery.h"
#include "ApiReplies.h"
#include "ApiTransaction.h"
#include "api/QrmStat.h"
#include "api/QvrDataIds.h"
#include "api/ResourceManagerApiProcess.h"
#include "fwork/AllCommands.h"
#include "fwork/MungeCredential.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "fwork/SecurityCredentials.h"
#include "job/QueryFlags.h"
#include "job/QueryParms.h"
#include "util/QvError.h"

namespace {

const char* RESMGR_DAEMON = "Quivr_resource_mgr";
const char* STARTD_DAEMON = "Quivr_startd";

// Sets *error (when the caller gave one) to a new error of `format`; -1.
int failWith(QvError** error, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A message longer than 1023 characters is cut. The finished text goes to QvError through "%s", so
// that a percent sign in a host or machine name is not taken as a format. The caller owns the new
// error.
int failWith(QvError** error, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (error != nullptr) *error = new QvError("%s", text);
    return -1;
}

std::vector<std::string> textsOf(char** data) {
    std::vector<std::string> out;
    for (int i = 0; data != nullptr && data[i] != nullptr; i++) out.push_back(data[i]);
    return out;
}

// The flag a filter type sets and the list it fills (null: no data).
int flagOf(int filter, QvrQuery& q, std::vector<std::string>** list) {
    *list = nullptr;
    // QUERY_MEDIUM and QUERY_ENERGY are plain switches and leave the list null, so data given with
    // those filters is not read.
    switch (filter) {
    case QVR_QUERY_USER: *list = &q.users; return QUERY_USER;
    case QVR_QUERY_GROUP: *list = &q.groups; return QUERY_GROUP;
    case QVR_QUERY_JOBID: *list = &q.jobs; return QUERY_JOBID;
    case QVR_QUERY_STEPID: *list = &q.steps; return QUERY_STEPID;
    case QVR_QUERY_HOST: *list = &q.hosts; return QUERY_HOST;
    case QVR_QUERY_MEDIUM: return QUERY_MEDIUM;
    case QVR_QUERY_CLASS: *list = &q.classes; return QUERY_CLASS;
    case QVR_QUERY_ENERGY: return QUERY_ENERGY;
    }
    return 0;
}

// The real user the process runs for: the name a request carries (a claim
// the daemon checks against the credential, never trusts).
void realUser(string& name, int& uid) {
    // The uid is set even when the password lookup fails; the name then stays as the caller had
    // it.
    uid = (int)getuid();
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r((uid_t)uid, &entry, buffer, sizeof(buffer), &found) == 0 && found) name = found->pw_name;
}

// The query is captured by reference and must outlive the writer. That holds because attempt
// delivers in the calling thread and returns only afterwards. The parameters are built afresh on
// each call and freed by dropping their one reference.
ApiTransaction::Writer queryParmsWriter(const QvrQuery& q) {
    return [&q](QvStream& s) {
        QueryParms* parms = new QueryParms();
        parms->get_ref("queryParmsWriter");
        parms->flag = q.flag;
        auto fill = [](Vector<string>& to, const std::vector<std::string>& from) {
            for (const std::string& text : from) to.insert(string(text.c_str()));
        };
        fill(parms->user_list, q.users);
        fill(parms->group_list, q.groups);
        fill(parms->job_list, q.jobs);
        fill(parms->step_list, q.steps);
        fill(parms->host_list, q.hosts);
        fill(parms->class_list, q.classes);
        realUser(parms->user_name, parms->user_id);
        bool ok = parms->route(s) != 0;
        parms->rel_ref("queryParmsWriter");
        return ok;
    };
}

// How the resource manager answers a query type: the request's code, the
// route word its reply is written under and the reply's form.
struct ResmgrRoute {
    int code;
    int reply_route;
    ApiReplyForm form;
};

// The reply's route word has to be the one the daemon writes with, or the two sides would not
// agree on the fields. It can differ from the request's code: a jobs query with QUERY_MEDIUM is
// sent as QueryJobsCmd, but its reply is decoded under QueryJobMediumCmd.
ResmgrRoute resmgrRoute(const QvrQuery& q) {
    auto toApi = [](int code) { return routeWord(QV_XactResd, QV_XactAPI, code); };
    auto toCommand = [](int code) { return routeWord(QV_XactResd, QV_XactCommand, code); };
    switch (q.type()) {
    case QVR_REGIONS_QUERY:
        return {QueryRegionsCmd, toApi(QueryRegionsCmd), {ApiReplyForm::ELEMENTS, ApiObjectKind::Region, QV_RegionType}};
    case QVR_JOBS_QUERY:
        return {QueryJobsCmd, toCommand(q.flag & QUERY_MEDIUM ? QueryJobMediumCmd : QueryJobsCmd),
                {ApiReplyForm::ELEMENTS, ApiObjectKind::Job, QV_JobType}};
    case QVR_CLUSTER_QUERY:
        // The energy filter keeps the request code and the route word and changes just the form,
        // so the reply goes to another reader.
        if (q.flag & QUERY_ENERGY)
            return {QueryClustersCmd, toApi(QueryClustersCmd), {ApiReplyForm::ENERGY, ApiObjectKind::Cluster}};
        return {QueryClustersCmd, toApi(QueryClustersCmd), {ApiReplyForm::ELEMENTS, ApiObjectKind::Cluster, QV_ClusterType}};
    case QVR_MACHINE_GROUP_QUERY:
        return {QueryMachineGroupCmd, toApi(QueryMachineGroupCmd), {ApiReplyForm::MACHINES, ApiObjectKind::MachineGroup}};
    case QVR_JOBQ_SUMMARY_QUERY:
        // The whole queue's row goes under the command's route word, the
        // rows by key under the API's.
        return {QueryJobQueueSummaryCmd,
                q.flag & QUERY_ALL ? toCommand(QueryJobQueueSummaryCmd) : toApi(QueryJobQueueSummaryCmd),
                {ApiReplyForm::ELEMENTS, ApiObjectKind::JobSummary, QV_JobSummaryType}};
    default:  // the machines and both supernode levels
        return {QueryMachinesCmd, toApi(QueryMachinesCmd), {ApiReplyForm::MACHINES, ApiObjectKind::Machine}};
    }
}

// Whether the credential daemon makes a credential now; its failure in
// `why`.
bool credentialMade(std::string& why) {
    // Called after an exchange has failed, to tell a local credential problem from an unreachable
    // daemon. The credential made here is a trial and is thrown away. With credentials switched
    // off there is nothing to test, so the result is true.
    if (!SecurityCredentials::enabled()) return true;
    std::vector<unsigned char> credential;
    string error;
    MungeCredential::Status status = MungeCredential::encode("qvrapi", 0, credential, &error);
    if (status == MungeCredential::OK) return true;
    why = std::string(MungeCredential::statusText(status)) + (error.length() > 0 ? ": " : "") + error.c_str();
    return false;
}

// One attempt at `host`: the answer on success.
std::unique_ptr<ApiAnswer> attempt(const char* host, const char* service, int port, int code, QV_RouteDaemon to,
                                   int reply_route, ApiTransaction::Writer writer, const ApiReplyForm& form,
                                   ApiTransaction::Outcome& outcome, std::string& why) {
    // The reader fills the answer through a plain pointer, which stays valid because delivery ends
    // before this function returns.
    std::unique_ptr<ApiAnswer> answer(new ApiAnswer);
    ApiAnswer* into = answer.get();
    ApiTransaction* t = new ApiTransaction(
        code, to, reply_route, std::move(writer),
        [into, form](QvStream& s, bool& started, std::string& reason) {
            into->clear();
            return readApiReply(s, form, *into, started, reason);
        });
    // This reference keeps the transaction alive after the queue is done with it, so that outcome
    // and why can still be read. If no connection was made, the outcome is still NOT_RUN.
    t->get_ref("qvr_query_get_data");
    deliverApiTransaction(t, host, service, port);
    outcome = t->outcome();
    why = t->why();
    t->rel_ref("qvr_query_get_data");
    if (outcome != ApiTransaction::ANSWERED) answer.reset();
    return answer;
}

// Moving the unique_ptr does not move the ApiAnswer itself. Answers are appended, so running a
// query again keeps the objects of its earlier runs.
int keep(QvrQuery* q, std::unique_ptr<ApiAnswer> answer, void*** objects) {
    *objects = answer->array();
    q->answers.push_back(std::move(answer));
    return 0;
}

int fromResourceManager(QvrQuery* q, void*** objects, QvError** error) {
    ResourceManagerApiProcess* process = ResourceManagerApiProcess::theResourceManagerApiProcess;
    if (process == nullptr || !process->hasConfiguration())
        return failWith(error, "qvr_query_get_data: There is no configuration to find the resource manager in.");
    std::vector<string> hosts = process->resourceManagerHosts();
    if (hosts.empty()) return failWith(error, "qvr_query_get_data: The resource manager is not defined in the configuration.");
    ResmgrRoute route = resmgrRoute(*q);
    int port = process->resourceManagerPort();
    // Hosts are tried in the configured order. With hostA down and hostB up, the attempt at hostA
    // ends as NOT_RUN or NO_REPLY and the loop goes on to hostB. A BAD_REPLY stops the search,
    // since that daemon did answer.
    for (const string& host : hosts) {
        ApiTransaction::Outcome outcome;
        std::string why;
        std::unique_ptr<ApiAnswer> answer = attempt(host.c_str(), "resource manager", port, route.code, QV_XactResd,
                                                    route.reply_route, queryParmsWriter(*q), route.form, outcome, why);
        // Recorded before the outcome is looked at, so after a complete failure it names the last
        // host tried.
        process->currentResourceManagerHost(host);
        if (answer) return keep(q, std::move(answer), objects);
        if (outcome == ApiTransaction::BAD_REPLY)
            return failWith(error, "qvr_query_get_data: The reply of the %s daemon on host %s could not be read: %s.",
                            RESMGR_DAEMON, host.c_str(), why.c_str());
    }
    std::string why;
    if (!credentialMade(why))
        return failWith(error, "qvr_query_get_data: The credential daemon (munged) could not make a credential: %s.",
                        why.c_str());
    // No error object is set for this result, so callers must go by the return code and not by
    // *error.
    return QVR_API_COMM_ERROR;
}

int fromStartd(QvrQuery* q, const char* host, void*** objects, QvError** error) {
    ResourceManagerApiProcess* process = ResourceManagerApiProcess::theResourceManagerApiProcess;
    if (process == nullptr) return failWith(error, "qvr_query_get_data: The handle has no API process.");
    int port = process->configuredInt("STARTD_STREAM_PORT", 9611);
    // The steps are copied into the writer, which is mutable because routeSteps takes a list it
    // could also decode into. Just the step list is sent, without the query's flags or the user's
    // name.
    std::vector<string> steps;
    for (const std::string& step : q->steps) steps.push_back(string(step.c_str()));
    ApiTransaction::Writer writer = [steps](QvStream& s) mutable { return QrmStat::routeSteps(s, steps) != 0; };
    ApiReplyForm form{ApiReplyForm::QRMSTAT, ApiObjectKind::QrmStat};
    ApiTransaction::Outcome outcome;
    std::string why;
    std::unique_ptr<ApiAnswer> answer = attempt(host, "start daemon", port, QrmStatCmd, QV_XactStartd,
                                                routeWord(QV_XactStartd, QV_XactAPI, QrmStatCmd), writer, form,
                                                outcome, why);
    if (answer) return keep(q, std::move(answer), objects);
    if (outcome == ApiTransaction::BAD_REPLY)
        return failWith(error, "qvr_query_get_data: The reply of the %s daemon on host %s could not be read: %s.",
                        STARTD_DAEMON, host, why.c_str());
    if (!credentialMade(why))
        return failWith(error, "qvr_query_get_data: The credential daemon (munged) could not make a credential: %s.",
                        why.c_str());
    return QVR_API_COMM_ERROR;
}

}  // namespace

int qvr_init_resmgr(int version, QvrHandle** handle, QvError** error) {
    if (handle == nullptr) return failWith(error, "qvr_init_resmgr: No place for the handle was given.");
    if (version != QVR_API_VERSION)
        return failWith(error, "qvr_init_resmgr: Version %d of the query interface is not supported; this library is version %d.",
                        version, (int)QVR_API_VERSION);
    // create() reports failure by throwing a QvError pointer, whose ownership passes to the
    // caller, or which is deleted when the caller gave no place for it. *handle is written only on
    // success.
    try {
        ResourceManagerApiProcess::create();
    } catch (QvError* e) {
        if (error != nullptr) *error = e;
        else delete e;
        return -1;
    }
    *handle = new QvrHandle();
    return 0;
}

int qvr_query_set(QvrHandle* handle, QvrQuery** query, int type, int count, const QvrFilter* filters, QvError** error) {
    if (!QvrHandle::live(handle)) return failWith(error, "qvr_query_set: The handle is not open.");
    if (query == nullptr) return failWith(error, "qvr_query_set: No place for the query was given.");
    const char* type_name = apiQueryTypeName(type);
    if (type_name == nullptr) return failWith(error, "qvr_query_set: %d is not a query type.", type);
    if (count < 0 || (count > 0 && filters == nullptr))
        return failWith(error, "qvr_query_set: %d filters were announced and %s given.", count, filters ? "some" : "none");
    // Held by the unique_ptr until all filters are accepted, so an early return frees it and
    // leaves both *query and the handle's set unchanged.
    std::unique_ptr<QvrQuery> q(new QvrQuery(handle, type));
    for (int i = 0; i < count; i++) {
        const char* filter_name = apiFilterTypeName(filters[i].type);
        if (filter_name == nullptr) return failWith(error, "qvr_query_set: %d is not a filter type.", filters[i].type);
        if (!apiTakesFilter(type, filters[i].type))
            return failWith(error, "qvr_query_set: The filter %s cannot be used with the query %s.", filter_name, type_name);
        std::vector<std::string>* list = nullptr;
        // Flags and texts add up over the filters. Two QVR_QUERY_USER filters with {a, b} and {c}
        // set QUERY_USER once and leave users as a, b, c.
        q->flag |= flagOf(filters[i].type, *q, &list);
        if (list != nullptr) {
            std::vector<std::string> texts = textsOf(filters[i].data);
            list->insert(list->end(), texts.begin(), texts.end());
        }
        q->filters.push_back(filters[i].type);
    }
    // QUERY_ALL stands for no filter, and resmgrRoute relies on it to choose the route word of a
    // job queue summary.
    if (count == 0) q->flag = QUERY_ALL;
    *query = q.release();
    handle->queries.insert(*query);
    return 0;
}

int qvr_query_get_data(QvrHandle* handle, QvrQuery* query, int source, const char* host, void*** objects,
                       QvError** error) {
    // Argument errors return before *objects is touched; once the source, type and host fit, it is
    // set to null, so a failed exchange leaves null there. The result is 0, -1 with an error, or
    // QVR_API_COMM_ERROR without one.
    if (!QvrHandle::live(handle)) return failWith(error, "qvr_query_get_data: The handle is not open.");
    if (!QvrHandle::live(handle, query)) return failWith(error, "qvr_query_get_data: The query is not one of the handle's.");
    if (objects == nullptr) return failWith(error, "qvr_query_get_data: No place for the objects was given.");
    const char* type_name = apiQueryTypeName(query->type());
    if (source == QVR_QUERY_RESOURCE_MANAGER) {
        if (query->type() == QVR_QRMSTAT_QUERY)
            return failWith(error, "qvr_query_get_data: The query %s is answered by a start daemon, not by the resource manager.",
                            type_name);
        *objects = nullptr;
        return fromResourceManager(query, objects, error);
    }
    if (source == QVR_QUERY_STARTD) {
        if (query->type() != QVR_QRMSTAT_QUERY)
            return failWith(error, "qvr_query_get_data: The query %s is not answered by a start daemon.", type_name);
        if (host == nullptr || host[0] == '\0')
            return failWith(error, "qvr_query_get_data: A start daemon query needs the name of its host.");
        *objects = nullptr;
        return fromStartd(query, host, objects, error);
    }
    return failWith(error, "qvr_query_get_data: %d is not a data source.", source);
}

int qvr_get_data(QvrHandle* handle, void* object, int id, void* out, QvError** error) {
    if (!QvrHandle::live(handle)) return failWith(error, "qvr_get_data: The handle is not open.");
    if (out == nullptr) return failWith(error, "qvr_get_data: No place for data id %d was given.", id);
    const ApiAnswer::Held* held = nullptr;
    // The object is only compared with what the handle's queries hold, so a pointer from a freed
    // query is refused here and not followed.
    for (QvrQuery* q : handle->queries)
        if ((held = q->find(object)) != nullptr) break;
    // A list walk is given the place of the caller's list handle.
    bool walks = id == QVR_ClusterGetFirstUnavailableMachine || id == QVR_ClusterGetNextUnavailableMachine;
    // Here object is dereferenced, which is valid only because these two ids take the address of a
    // list handle. Widening the condition to other ids would read through pointers of unknown
    // type.
    if (held == nullptr && walks && object != nullptr)
        for (QvrQuery* q : handle->queries)
            if ((held = q->find(*static_cast<void**>(object))) != nullptr) break;
    if (held == nullptr)
        return failWith(error, "qvr_get_data: The object is not one of a query of this handle (it may have been freed).");
    std::string why;
    // out is untyped: the caller must pass a place that suits the id, such as an int* for an
    // integer or a char** for a text.
    if (apiReadValue(*held, id, out, why) != 0) return failWith(error, "qvr_get_data: %s.", why.c_str());
    return 0;
}

int qvr_query_free_data(QvrHandle* handle, QvrQuery** query, QvError** error) {
    if (!QvrHandle::live(handle)) return failWith(error, "qvr_query_free_data: The handle is not open.");
    if (query == nullptr || !QvrHandle::live(handle, *query))
        return failWith(error, "qvr_query_free_data: The query is not one of the handle's.");
    // Taken out of the set before the delete, so that the handle never lists a dead query and
    // lookups no longer reach its objects.
    handle->queries.erase(*query);
    delete *query;
    *query = nullptr;
    return 0;
}

int qvr_free_resmgr(QvrHandle** handle, QvError** error) {
    if (handle == nullptr || !QvrHandle::live(*handle)) return failWith(error, "qvr_free_resmgr: The handle is not open.");
    // Only the handle is deleted here; the API process made by qvr_init_resmgr is left as it is.
    delete *handle;
    *handle = nullptr;
    return 0;
}

// A null error reads as empty text, so the result can be printed even after QVR_API_COMM_ERROR.
const char* qvr_error(QvError* error) { return error != nullptr ? error->text().c_str() : ""; }
