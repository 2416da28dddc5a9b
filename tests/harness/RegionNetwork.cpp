/*
 * Builds the test's and the region's sides of a network from `ip` commands, each run in the
 * namespace of the side it concerns. make() has to come first, because link() moves one end of
 * each new pair into the namespace by the holder's pid, and start() needs the namespace's file.
 * The count of links both numbers the pairs and tells the destructor which to delete.
 */
#include "RegionNetwork.h"

#include <cerrno>

namespace qvharness {

namespace {

void note(std::string* why, const std::string& text) {
    if (why != nullptr) *why += (why->empty() ? "" : "; ") + text;
}

}  // namespace

RegionNetwork::RegionNetwork(ChildPrograms& programs) : programs(programs) {}

RegionNetwork::~RegionNetwork() {
    // Deleting one end deletes the pair.
    for (int n = 0; n < links; n++) ip({"link", "del", endName(n, TEST_SIDE)}, TEST_SIDE);
}

bool RegionNetwork::make(std::string* why) {
    if (region.holderPid() > 0) return true;
    if (region.make(why)) return true;
    note(why, "the region's namespace could not be made");
    return false;
}

std::string RegionNetwork::endName(int n, Side side) const {
    return (side == TEST_SIDE ? "qvt" : "qvr") + std::to_string(n);
}

bool RegionNetwork::ip(const std::vector<std::string>& args, Side side, std::string* why) {
    // An empty file name makes runIp() stay in the test's own namespace.
    return runIp(programs, side == REGION_SIDE ? region.file() : std::string(), args, why);
}

int RegionNetwork::link(const std::vector<std::string>& test_addresses, const std::vector<std::string>& region_addresses,
                        std::string* why) {
    if (region.holderPid() <= 0) {
        note(why, "the region's namespace is not made");
        return -1;
    }
    int n = links;
    std::string test_end = endName(n, TEST_SIDE), region_end = endName(n, REGION_SIDE);
    if (!ip({"link", "add", test_end, "type", "veth", "peer", "name", region_end}, TEST_SIDE, why)) return -1;
    // Counted as soon as the pair exists, so that if a later step fails the destructor still
    // deletes it and its number is not used again.
    links++;
    // The move comes before the addressing because an interface loses its addresses when it
    // changes namespace; from here on, the region's end is reached only from REGION_SIDE.
    if (!ip({"link", "set", region_end, "netns", std::to_string(region.holderPid())}, TEST_SIDE, why)) return -1;
    for (const std::string& a : test_addresses)
        if (!ip({"addr", "add", a, "dev", test_end}, TEST_SIDE, why)) return -1;
    for (const std::string& a : region_addresses)
        if (!ip({"addr", "add", a, "dev", region_end}, REGION_SIDE, why)) return -1;
    if (!setLink(n, TEST_SIDE, true) || !setLink(n, REGION_SIDE, true)) {
        // setLink() takes no `why`, so the reason is given here.
        note(why, "the links could not be set up");
        return -1;
    }
    return n;
}

bool RegionNetwork::setLink(int n, Side side, bool up) {
    return ip({"link", "set", endName(n, side), up ? "up" : "down"}, side);
}

pid_t RegionNetwork::start(const std::vector<std::string>& argv, const ProgramOptions& options) {
    if (region.file().empty()) {
        errno = ENOENT;
        return -1;
    }
    return programs.startIn(region.file(), argv, options);
}

bool RegionNetwork::inRegion(const std::function<void()>& inside) { return region.inside(inside); }

}  // namespace qvharness
