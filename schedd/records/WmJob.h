// The job-queue daemon's job: the framework's Job with the daemon's own
// fields (WmJobStructure). Every job the daemon decodes is one (createWmJob
// is installed as the Job allocator).
#ifndef QV_SCHEDD_WM_JOB_H
#define QV_SCHEDD_WM_JOB_H

#include "WmJobStructure.h"

class QvStream;
class UserProxyProcess;

class WmJob : public WmJobStructure {
public:
    WmJob() {}
    static WmJob* createWmJob() { return new WmJob(); }

    // The job's cluster files, each operation through a user proxy run as
    // the owner (schedd/staging). 0 when the job has no such files or all
    // went well; otherwise the proxy's result, or -2 when the job store
    // could not record the copies, with the reason in `message`.
    int sendClusterInputFiles(QvStream& stream, string& message);
    int sendClusterOutputFiles(QvStream& stream, string& message);
    int receiveClusterInputFiles(UserProxyProcess* proxy, QvStream& stream, string& message);
    int receiveClusterOutputFiles(QvStream& stream, string& message);
    int copyLocalClusterInputFiles(UserProxyProcess* proxy, string& message);
    int copyLocalClusterOutputFiles(string& message);
    int deleteClusterFiles(string& message);
    // Has the owner parse the job command file again and merges the result
    // into this job; `*proxy` is set (and referenced for the caller) once
    // the proxy exists. `copyfile_parm` ("-w" or "-rw") keeps the proxy
    // running for the input files when the job has them.
    int startUserProxy(QvStream& stream, string& message, UserProxyProcess** proxy, string& copyfile_parm);

    // How a change of the copy bits reaches the job store: 0, or negative
    // when it failed. The daemon's store unless a test installs its own.
    static int (*updateStore)(WmJob& job);
};

#endif
