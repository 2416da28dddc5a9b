// A user lists jobs (31), answered from the job cache without asking the
// job-queue daemons: every job, the jobs of a job or step list, or the jobs
// whose steps pass the host, owner, class and group filters, each with its
// selected steps only; then the ending integer. Runs without the global
// control lock, on the cache's own locks and references.
#ifndef QV_RESMGR_QUERY_JOBS_H
#define QV_RESMGR_QUERY_JOBS_H

#include <string>
#include <unordered_set>
#include <vector>

#include "UserCommand.h"

class Job;
class QueryParms;

class QueryJobs : public UserCommand {
public:
    QueryJobs(QvStream& stream, Machine* machine) : UserCommand(stream, machine) {}

    // Every element passes with QUERY_ALL; otherwise a step only when it
    // is one of the selection's ids.
    int enableRoute(Element* element) override;
    void set_thread_control() override;
    // The field ids the requester wants (null before the request is read).
    Vector<int>* specificationVector() override;
    void do_command() override;
    // The peer check failed: the ending integer alone.
    int validateFailure() override;
    // Every step passes and is marked found.
    int check_step(Step* step) override;

    // Whether check_step accepts every step of `job` (the caller holds the
    // job's lock).
    int check_job(Job* job);

private:
    // Every job, each run of steps of one job written once.
    void sendAllJobs();
    // The steps that pass the filters, each with a reference.
    void selectByFilters(Vector<Step*>& selected);
    bool passesFilters(Step* step);

    QueryParms* QObjPtr = nullptr;  // owned while do_command runs
    // The ids of the selected steps while their jobs are written (what
    // step_ids_list names), so that each step written is looked up once.
    std::unordered_set<std::string> selected_ids;
};

#endif
