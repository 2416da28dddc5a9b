#include "JobMgr.h"

#include "job/Job.h"
#include "util/NotImplemented.h"

JobMgr::JobMgr(Job* job) : the_job(job) {}

JobMgr::~JobMgr() { delete the_job; }

int JobMgr::runJob() { return notImplemented("JobMgr::runJob", 1); }
int JobMgr::jobRecovery() { return notImplemented("JobMgr::jobRecovery", 1); }
void JobMgr::killOrder() { notImplemented("JobMgr::killOrder"); }
void JobMgr::removeOrder() { notImplemented("JobMgr::removeOrder"); }
void JobMgr::vacateOrder() { notImplemented("JobMgr::vacateOrder"); }
void JobMgr::suspendOrder() { notImplemented("JobMgr::suspendOrder"); }
void JobMgr::flushOrder() { notImplemented("JobMgr::flushOrder"); }
void JobMgr::resumeOrder() { notImplemented("JobMgr::resumeOrder"); }
void JobMgr::rejectOrder(const char*) { notImplemented("JobMgr::rejectOrder"); }
void JobMgr::hardLimitExceeded(int) { notImplemented("JobMgr::hardLimitExceeded"); }
void JobMgr::softLimitExceeded(int) { notImplemented("JobMgr::softLimitExceeded"); }
void JobMgr::dropUeProlog() {}
