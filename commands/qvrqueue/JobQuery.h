// qvrqueue's reads from the resource manager: the handle with the
// configuration checks, and the query the options choose with its filters.
#ifndef QV_COMMANDS_QVRQUEUE_JOB_QUERY_H
#define QV_COMMANDS_QVRQUEUE_JOB_QUERY_H

class QvrQuery;

// Opens rm_handle and sets the process-wide globals (resource manager host,
// local machine, user); a failure prints its message and ends with 1.
void openResourceManager();

// Runs a query of `type` with the filters; the objects (NULL-terminated,
// null for none) stay on *query. A failure prints its message and ends the
// command with 1.
struct QvrFilter;
void** runQuery(QvrQuery** query, int type, int count, const QvrFilter* filters);

// "There is currently no job status to report." (14/3).
void noJobStatus();
// 2512-301: no answer from `daemon` on `host`.
void unreachableDaemon(const char* daemon, const char* host);

// Runs the query the options ask for and hands its answer to the listing.
void queryAndList();

#endif
