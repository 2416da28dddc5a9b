/*
 * Gives each host name the map does not know an address from a loopback block and enters it in the
 * process's host map, all under one lock. A full block is followed by a new one, and the earlier
 * blocks are kept.
 */
#include "MadeUpHosts.h"

#include <memory>
#include <mutex>
#include <vector>

#include "LoopbackBlock.h"
#include "fwork/HostMap.h"

namespace qvharness {

namespace {

const int HOSTS_PER_BLOCK = 254;

std::mutex madeUpLock;  // guards the blocks and the count
std::vector<std::unique_ptr<LoopbackBlock>> blocks;
// Starts out as full so that the first name makes the first block.
int inLastBlock = HOSTS_PER_BLOCK;

}  // namespace

bool mapMadeUpHost(const std::string& name) {
    std::lock_guard<std::mutex> hold(madeUpLock);
    if (!HostMap::theHostMap().addressesOf(name.c_str()).empty()) return true;
    if (inLastBlock == HOSTS_PER_BLOCK) {
        blocks.emplace_back(new LoopbackBlock("made-up hosts"));
        inLastBlock = 0;
    }
    inLastBlock++;
    std::string address = blocks.back()->addHost(name);
    return HostMap::theHostMap().add(address.c_str(), name.c_str()) == 0;
}

}  // namespace qvharness
