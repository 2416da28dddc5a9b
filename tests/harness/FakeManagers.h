// The fake managers (a test tool): qv_fake_managers plays the central
// manager (its negotiator and collector ports) and the resource manager on
// one address, answers as its command line scripts and writes one journal
// line per transaction it receives. This header gives that line's format
// (the program writes it, tests read it back) and FakeManagers, which starts
// the program for a test and reads its journal.
//
// A journal line: "<kind> code=<c> origin=<o> destination=<d> version=<v>
// host=<header host name> credential=<bytes> words=<w0,w1,...>" (the body as
// 32-bit words, 8 hex digits each; "words=" when empty), or "<kind>
// malformed" for a header the framework refuses. Kinds: negotiator,
// collector, resmgr, and alljobs for the reply to a request for all jobs
// (25) that the program sent after a reset (--send-all-jobs): code 25,
// origin 3 and destination 2 (the request's), the request's version, host
// the daemon's address, credential 0 and the reply record's words ("words="
// when no reply came), and order for the acknowledgement of an order on a
// step the program sent (--order): the order's code, the same header
// fields and the acknowledgement's words. Header host names are printable
// without blanks, so the fields split on blanks.
#ifndef QV_TESTS_HARNESS_FAKE_MANAGERS_H
#define QV_TESTS_HARNESS_FAKE_MANAGERS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "ChildPrograms.h"
#include "FakeRecord.h"

namespace qvharness {

class LoopbackBlock;

struct FakeManagersEntry {
    std::string kind;
    bool malformed = false;  // then nothing else is set
    int code = 0;
    int origin = 0;
    int destination = 0;
    int version = 0;
    std::string host;
    size_t credential_bytes = 0;
    std::vector<unsigned> words;
};

// The journal line of `received` (no line end).
std::string fakeManagersJournalLine(const std::string& kind, const Received& received);
// The entry of an order the program sends to `daemon` (an address) under
// `header`, its answer's words left for the caller to read into `body`.
Received sentOrderEntry(int code, const Header& header, const std::string& daemon);
// Reads one journal line back; false when it is not one.
bool parseFakeManagersJournalLine(const std::string& line, FakeManagersEntry& entry);

// Runs qv_fake_managers on a host of the test's block. The test owns it and
// deletes it from the thread that started it (the program is a child of
// that thread); the block must outlive it. One thread starts and stops it;
// the journal may be read from any thread.
class FakeManagers {
public:
    // `program`: the built qv_fake_managers; its journal and output go to
    // `folder` (which must exist).
    FakeManagers(const std::string& program, const LoopbackBlock& block, const std::string& host,
                 const std::string& folder);
    // Ends the program (SIGKILL when it still runs).
    ~FakeManagers() = default;
    FakeManagers(const FakeManagers&) = delete;
    FakeManagers& operator=(const FakeManagers&) = delete;

    // Starts it with `options` added to its address and journal ("--key-base",
    // "0x20000", "--reply", "collector:19=hangup", "--hang-up",
    // "negotiator:7=6", "--send-all-jobs", "9605", "--order",
    // "4:hostA.1.0:16:0:0:0", ...) and waits at most
    // `ms` for its ready line. False, with the reason (its output) in *why.
    bool start(const std::vector<std::string>& options = {}, std::string* why = nullptr,
               int ms = 10000);
    // SIGTERM, then its exit status (ChildPrograms::wait's value).
    int stop(int ms = 10000);

    pid_t pid() const { return child; }
    const std::string& address() const { return host_address; }
    // The ports of its ready line (0 before it).
    int negotiatorPort() const { return negotiator_port; }
    int collectorPort() const { return collector_port; }
    int resourceManagerPort() const { return resmgr_port; }
    const std::string& journalPath() const { return journal; }
    // Its standard output and error.
    const std::string& outputPath() const { return output; }

    // The journal now, in arrival order.
    std::vector<FakeManagersEntry> entries() const;
    // Waits at most `ms` for an entry of `kind` and `code`.
    bool waitForEntry(const std::string& kind, int code, int ms = 10000) const;

private:
    const std::string program;
    const std::string host_address;
    const std::string journal;
    const std::string output;
    ChildPrograms children;
    pid_t child = -1;
    int negotiator_port = 0;
    int collector_port = 0;
    int resmgr_port = 0;
};

}  // namespace qvharness

#endif
