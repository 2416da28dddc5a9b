// The start daemons of a region played in the test process (a test tool):
// each host of the test's loopback block that a test names sends, from its
// own address and on a connection of its own, what a start daemon sends its
// region manager: its machine report (20), its adapter list (120), its
// shutdown (27), its adapter status (191), its leaving monitoring (201) and
// its question for the energy coefficients (249), whose answer is read
// back. Each call returns once the region manager has taken the
// transaction (closed the connection after the end of transmission).
#ifndef QV_TESTS_HARNESS_FAKE_REGION_STARTDS_H
#define QV_TESTS_HARNESS_FAKE_REGION_STARTDS_H

#include <memory>
#include <string>
#include <vector>

#include "FakeRecord.h"
#include "StartdReportRecord.h"

class QvCoEfficients;

namespace qvharness {

class LoopbackBlock;

class FakeRegionStartds {
public:
    // The region manager of `region_manager` (a host of `block`) on `port`.
    FakeRegionStartds(const LoopbackBlock& block, const std::string& region_manager, int port);

    bool report(const std::string& host, const Report& r);
    bool sendAdapters(const std::string& host);
    bool shutdown(const std::string& host);
    bool adapterStatus(const std::string& host, const char* state = "Idle");
    bool leaveMonitoring(const std::string& host);
    // The answer to 249 (NO_ANSWER when none could be read); with 1 the
    // coefficients that follow, decoded by the library, into `coefficients`.
    enum { NO_ANSWER = -99 };
    int energy(const std::string& host, std::unique_ptr<QvCoEfficients>* coefficients = nullptr);

    // The header a start daemon sends its region manager.
    static Header toRegionManager();

private:
    bool sendOne(const std::string& host, int code, const Body& body, const Header& header);

    const LoopbackBlock& block;
    const std::string to_address;
    const int to_port;
};

}  // namespace qvharness

#endif
