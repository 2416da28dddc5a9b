// The port a submission or move command waits on for its results, on a
// host of a cluster of a ClusterSet (a test tool): it answers each result
// (136) with 1 and gives each record decoded with the library, with the
// machine that sent it. The set must outlive it; one thread starts and
// stops it, any thread may read what came.
#ifndef QV_TESTS_HARNESS_RETURN_DATA_LISTENER_H
#define QV_TESTS_HARNESS_RETURN_DATA_LISTENER_H

#include <string>
#include <vector>

#include "ClusterSet.h"
#include "FakePeer.h"

namespace qvharness {

struct ReturnDataSeen {
    std::string from;  // the sending machine's host name (its address when the set names none)
    bool ok = false;   // the record decoded as a ReturnData; nothing below is set otherwise
    int source = -1;   // ReturnCmdType
    int kind = -1;     // DataType
    int command = 0;
    int rc = 0;
    int flags = 0;
    std::string dest_host;
    int port = 0;
    std::string messages;
    bool submit = false;  // a SubmitReturnData: then the two below
    std::string job_id;
    std::string schedd_host;
};

class ReturnDataListener {
public:
    ReturnDataListener(const ClusterSet& set, const std::string& host);
    ReturnDataListener(const ReturnDataListener&) = delete;
    ReturnDataListener& operator=(const ReturnDataListener&) = delete;

    // Listens on the host's address and `port` in its cluster's namespace.
    bool listen(int port);
    void stop() { peer.stop(); }

    // The results received so far, in arrival order.
    std::vector<ReturnDataSeen> records() const;
    bool waitForRecords(size_t count, int ms = 10000) const;

private:
    const ClusterSet& set;
    std::string host;
    FakePeer peer;
};

}  // namespace qvharness

#endif
