// A region manager's machine in a network namespace of its own (a test
// tool, as root): the test process, already in a private network namespace
// of its own (support/PrivateNetwork.h), gets a second namespace, held by a
// child that does nothing else, joined to its own by one pair of linked
// interfaces per subnet: "qvt<n>" on the test's side, "qvr<n>" on the
// region's, each with the addresses the test gives it and up. Either end
// can be set down and up again; programs run inside the region's namespace
// through the test's ChildPrograms, and a function of the test can run on
// a thread that joined it (to listen on the region's addresses).
//
// Everything goes when the test ends, whatever happens: the holder ends
// with the thread that made it (or when the object goes), a namespace goes
// with its last process, and a pair of linked interfaces with either of
// its namespaces; the destructor also deletes the links at once, so the
// next test of the program starts without them. The links are made with
// iproute2's `ip`, run from argument vectors. One thread uses the object.
#ifndef QV_TESTS_HARNESS_REGION_NETWORK_H
#define QV_TESTS_HARNESS_REGION_NETWORK_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "ChildPrograms.h"
#include "NetworkNamespace.h"

namespace qvharness {

class RegionNetwork {
public:
    enum Side { TEST_SIDE, REGION_SIDE };

    // `programs` runs `ip` and the region's programs; it must outlive the
    // object.
    explicit RegionNetwork(ChildPrograms& programs);
    // Deletes the links and ends the holder.
    ~RegionNetwork();
    RegionNetwork(const RegionNetwork&) = delete;
    RegionNetwork& operator=(const RegionNetwork&) = delete;

    // Makes the region's namespace (its loopback up). False, with the
    // reason in *why, when it cannot be had (not root, say).
    bool make(std::string* why = nullptr);
    // One subnet's pair: the test's end with `test_addresses`, the region's
    // with `region_addresses` ("10.1.0.1/16"), both up. Its number (0, 1,
    // ...), or -1 with the reason in *why.
    int link(const std::vector<std::string>& test_addresses, const std::vector<std::string>& region_addresses,
             std::string* why = nullptr);
    // Sets an end of pair `n` up or down; false when `ip` failed.
    bool setLink(int n, Side side, bool up);
    std::string endName(int n, Side side) const;

    // The region's namespace file (/proc/<pid>/ns/net); "" before make().
    const std::string& namespaceFile() const { return region.file(); }
    // Starts a program inside the region's namespace.
    pid_t start(const std::vector<std::string>& argv, const ProgramOptions& options = {});
    // Runs `inside` on a thread that joined the region's namespace and
    // returns once it has; sockets it makes stay in that namespace. False
    // when the thread could not join it (`inside` is then not run).
    bool inRegion(const std::function<void()>& inside);

private:
    // Runs `ip` with `args` in the test's namespace or the region's; true
    // when it ended with 0 (its errors are appended to *why).
    bool ip(const std::vector<std::string>& args, Side side, std::string* why = nullptr);

    ChildPrograms& programs;
    NetworkNamespace region;
    int links = 0;
};

}  // namespace qvharness

#endif
