// A user asks for the job queue summary (231): the cached steps counted by
// state, in one row for the whole queue (QUERY_ALL) or one row per owner,
// class or group (QUERY_USER before QUERY_CLASS before QUERY_GROUP), then
// the ending integer. The request's lists never restrict the counts. Runs
// without the global control lock, on the cache's own locks and
// references.
#ifndef QV_RESMGR_QUERY_JOB_QUEUE_SUMMARY_H
#define QV_RESMGR_QUERY_JOB_QUEUE_SUMMARY_H

#include "UserCommand.h"

class JobSummary;
class QueryParms;

class QueryJobQueueSummary : public UserCommand {
public:
    QueryJobQueueSummary(QvStream& stream, Machine* machine) : UserCommand(stream, machine) {}

    void set_thread_control() override;
    Vector<int>* specificationVector() override;
    void do_command() override;

    // Adds `step` to the count of `row` its state gives (the caller holds
    // the step's lock); completed and removed steps count nowhere.
    static void update_job_summary(JobSummary* row, Step* step);

private:
    void sendWholeQueue();
    void sendRowsByKey();

    QueryParms* QObjPtr = nullptr;  // owned while do_command runs
};

#endif
