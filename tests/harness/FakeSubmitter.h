// A stand-in for the submission command (a test tool): from a host of the
// test's block it asks a job-queue daemon for a job number (30) and sends a
// job (34) through its records: the job coded by the library at the peer
// version the test chooses, the acknowledgement, the executables, from
// peers above 99 the job command file flag and file, the second
// acknowledgement (with the error text after a 2), then the exported
// credentials' int. One thread uses it; every read is bounded by the fake
// peer's timeout.
#ifndef QV_TESTS_HARNESS_FAKE_SUBMITTER_H
#define QV_TESTS_HARNESS_FAKE_SUBMITTER_H

#include <string>
#include <vector>

#include "FakePeer.h"
#include "ListedJobFields.h"

class Job;

namespace qvharness {

class LoopbackBlock;

// A job as a submission command builds it: `host`.`number` owned by `owner`
// (uid `uid`), one batch step per executable named, each step hostA.n.i.
// With `listed` every field the job listings read (ListedJobFields.h) is
// set to that value; a field is set by hand through the job's own setters.
// The caller holds the one reference.
Job* newSubmittedJob(const std::string& host, int number, const std::string& owner, int uid,
                     int steps);
Job* newSubmittedJob(const std::string& host, int number, const std::string& owner, int uid,
                     int steps, ListedValue listed);

class FakeSubmitter {
public:
    // What one submission sends.
    struct Submission {
        int version = QV_PROTOCOL_VERSION;   // the header's, and the job's coding
        std::vector<std::string> executables;  // one record each
        bool files = true;                   // records 3-5 (an interactive job sends none)
        bool send_jcf = true;                // record 4 says 1 and record 5 follows
        std::string jcf = "# @ queue\n";
        int credentials = 0;                 // record 7
        bool stall_before_credentials = false;  // record 7 never comes
        // Records 3-5 never come: submit returns after the first
        // acknowledgement, the daemon waiting for the files.
        bool stall_after_first_ack = false;
    };
    // What came back: each acknowledgement, FakePeer::NO_ACK when none.
    struct Outcome {
        int first = FakePeer::NO_ACK;
        int second = FakePeer::NO_ACK;
        std::string error;  // the record after a second acknowledgement 2
    };

    FakeSubmitter(const LoopbackBlock& block, const std::string& host) : peer(block, host) {}
    // Plays `host` on any `address` (a submission command of a real machine).
    FakeSubmitter(const std::string& host, const std::string& address) : peer(host, address) {}

    // 30 on a connection of its own: the host text and the number; {"", 0}
    // when no answer came.
    std::pair<std::string, int> jobNumber(const std::string& address, int port);
    // 34 with `job` on a new connection, which stays open (a stalled
    // submitter holds it) until the next call or disconnect().
    Outcome submit(const std::string& address, int port, Job& job, const Submission& what);
    void disconnect() { peer.disconnect(); }
    FakePeer& connection() { return peer; }

private:
    FakePeer peer;
};

}  // namespace qvharness

#endif
