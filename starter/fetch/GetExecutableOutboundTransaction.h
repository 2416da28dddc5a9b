// The request for the step's executable (59) to the job-queue daemon: the
// step id, answered by a found flag and, when it is not 0, the file as
// NetFile sends it. The file is written at `exec_name` under the caller's
// effective identity (the job manager has taken the owner's): created or
// emptied, never through a symbolic link. An open failure is described in
// `msg`; the job manager judges Starter::cmd_status afterwards.
#ifndef QV_STARTER_FETCH_GET_EXECUTABLE_OUTBOUND_TRANSACTION_H
#define QV_STARTER_FETCH_GET_EXECUTABLE_OUTBOUND_TRANSACTION_H

#include "StarterOutboundTransaction.h"

class FileDesc;
class JobMgr;
class Step;

class GetExecutableOutboundTransaction : public StarterOutboundTransaction {
public:
    // The flags and mode of the executable's file.
    static const int OPEN_FLAGS;
    static const int OPEN_MODE = 0775;

    // `step` and `msg` stay the caller's and must outlive the transaction.
    GetExecutableOutboundTransaction(JobMgr* mgr, Step* step, const string& run_dir, const string& exec_name,
                                     string* msg);
    ~GetExecutableOutboundTransaction() override;
    void do_command() override;

    FileDesc* fd = nullptr;
    JobMgr* job_mgr;
    Step* step;
    string run_dir;
    string exec_name;
    string* msg;
    int open_failure = 0;
};

#endif
