// The per-step job manager of the starter: made once the step has arrived,
// for the kind of step it is (SerialMgr and the parallel managers). It owns
// the step's job and turns the starter's signals and orders into its own.
// Only the orders the start-up reaches are declared so far; each logs NOT
// IMPLEMENTED and answers its failure value until its work is built.
#ifndef QV_STARTER_JOB_MGR_H
#define QV_STARTER_JOB_MGR_H

#include "util/String.h"

class Job;
class Step;

class JobMgr {
public:
    explicit JobMgr(Job* job);
    virtual ~JobMgr();
    JobMgr(const JobMgr&) = delete;
    JobMgr& operator=(const JobMgr&) = delete;

    // The step's start (normal mode) and its take-over (recovery). 0, or 1
    // when the step was ended.
    virtual int runJob();
    virtual int jobRecovery();

    // Orders: the starter's signals and the start daemon's transactions.
    virtual void killOrder();
    virtual void removeOrder();
    virtual void vacateOrder();
    virtual void suspendOrder();
    virtual void flushOrder();
    virtual void resumeOrder();
    virtual void rejectOrder(const char* text);
    virtual void hardLimitExceeded(int limit);
    virtual void softLimitExceeded(int limit);

    // The starter's end: the user environment prolog's process object goes.
    void dropUeProlog();

    Job* the_job;
    Step* the_step = nullptr;
    const char* comp_name = "";
};

#endif
