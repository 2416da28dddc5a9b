// The query interface the commands read the cluster through: a resource
// manager handle, queries of a type with their filters, the objects a
// query's answer holds, their values read by data id (api/QvrDataIds.h) and
// error objects. Every call returns 0 on success; a call that fails for any
// reason but a daemon that could not be reached sets *error to a new
// QvError, which the caller explains and deletes. The calls are made from
// one thread (a command's); docs/query-interface.md has the whole contract.
#ifndef QV_API_QVR_API_H
#define QV_API_QVR_API_H

class QvError;
class QvrHandle;
class QvrQuery;

// The one version of the interface.
enum { QVR_API_VERSION = 410 };

enum QvrQueryType {
    QVR_REGIONS_QUERY = 0,
    QVR_JOBS_QUERY = 1,
    QVR_MACHINES_QUERY = 2,
    QVR_QRMSTAT_QUERY = 3,
    QVR_CLUSTER_QUERY = 4,
    QVR_MACHINE_GROUP_QUERY = 5,
    QVR_JOBQ_SUMMARY_QUERY = 6,
    QVR_ACROSS_SUPERNODE_QUERY = 7,
    QVR_SUPERNODE_QUERY = 8
};

enum QvrFilterType {
    QVR_QUERY_USER = 0,
    QVR_QUERY_GROUP = 1,
    QVR_QUERY_JOBID = 2,
    QVR_QUERY_STEPID = 3,
    QVR_QUERY_HOST = 6,
    QVR_QUERY_MEDIUM = 7,  // no data
    QVR_QUERY_CLASS = 9,
    QVR_QUERY_ENERGY = 10  // no data
};

enum QvrSource {
    QVR_QUERY_RESOURCE_MANAGER = 0,
    QVR_QUERY_STARTD = 1  // the start daemon of the named host
};

// What qvr_query_get_data returns when no daemon answered: the caller
// names the daemon and the host itself.
enum { QVR_API_COMM_ERROR = 1 };

// One filter: its type and a NULL-terminated list of texts, or null.
struct QvrFilter {
    int type;
    char** data;
};

// Opens a handle; `version` must be QVR_API_VERSION. The first handle of a
// process makes its API process object. A configuration that cannot be read
// still opens the handle, with no configuration (QvConfig::this_cluster
// null).
int qvr_init_resmgr(int version, QvrHandle** handle, QvError** error);
// A new query of `type` with `count` filters, each of a type the query type
// takes. `query` is set only on success.
int qvr_query_set(QvrHandle* handle, QvrQuery** query, int type, int count, const QvrFilter* filters,
                  QvError** error);
// Runs the query. 0: *objects is a NULL-terminated array of the answer's
// objects, or null when it held none; QVR_API_COMM_ERROR: no daemon could
// be reached (the resource manager host recorded in the API process names
// the last one tried); other: *error says why. The objects belong to the
// query until it or the handle is freed; a later run keeps them too.
int qvr_query_get_data(QvrHandle* handle, QvrQuery* query, int source, const char* host, void*** objects,
                       QvError** error);
// Reads value `id` of `object` (an object of an answer, or the address of a
// list handle a list id gave) into `out`, whose type the id's row names.
// On failure `out` is left as it was.
int qvr_get_data(QvrHandle* handle, void* object, int id, void* out, QvError** error);
// Frees the query and every object of its answers; *query becomes null.
int qvr_query_free_data(QvrHandle* handle, QvrQuery** query, QvError** error);
// Closes the handle with the queries still on it; *handle becomes null.
int qvr_free_resmgr(QvrHandle** handle, QvError** error);
// The message text of an error object ("" for null); it lives as long as
// the error.
const char* qvr_error(QvError* error);

#endif
