// The flags of a query's request (QueryParms::flag): which of its lists
// select, or QUERY_ALL for everything. The commands' library sets them and
// the resource manager's queries act on them, so both sides read this one
// enumeration.
#ifndef QV_JOB_QUERY_FLAGS_H
#define QV_JOB_QUERY_FLAGS_H

enum QueryFlag : int {
    QUERY_ALL = 0x1,
    QUERY_JOBID = 0x2,
    QUERY_STEPID = 0x4,
    QUERY_USER = 0x8,
    QUERY_GROUP = 0x10,
    QUERY_CLASS = 0x20,
    QUERY_HOST = 0x40,
    // A job query from another cluster answered by this cluster's listing.
    QUERY_LOCAL = 0x1000,
    // The job listing's medium form (its reply comes under another code).
    QUERY_MEDIUM = 0x40000,
    // The cluster's energy information instead of the cluster.
    QUERY_ENERGY = 0x100000
};

#endif
