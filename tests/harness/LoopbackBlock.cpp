#include "LoopbackBlock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace qvharness {

namespace {

// Second octet 20 - 219, third 0 - 249: clear of the fixed 127.0.x.y
// addresses a few unit tests use.
const unsigned FIRST_A = 20, COUNT_A = 200, COUNT_B = 250;

unsigned fnv(const std::string& text) {
    unsigned h = 2166136261u;
    for (char c : text) h = (h ^ (unsigned char)c) * 16777619u;
    return h;
}

}  // namespace

const char* LoopbackBlock::lockDirectory() { return "/tmp/qvtest-loopback"; }

std::string LoopbackBlock::currentTestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr) return "harness";
    return std::string(info->test_suite_name()) + "." + info->name();
}

LoopbackBlock::LoopbackBlock(const std::string& label) {
    // The pid too: one test may run in two build trees at once.
    unsigned h = fnv(label + "/" + std::to_string(getpid()));
    base_port = 20000 + (int)((h / 50000) % 20000);
    unsigned start = h % (COUNT_A * COUNT_B);
    unsigned chosen = start;
    Claim claimed = TAKEN;
    for (unsigned i = 0; i < COUNT_A * COUNT_B && claimed == TAKEN; i++) {
        chosen = (start + i) % (COUNT_A * COUNT_B);
        claimed = claim(FIRST_A + chosen / COUNT_B, chosen % COUNT_B);
    }
    if (claimed != CLAIMED) {
        chosen = start;
        fprintf(stderr, "qvharness: no loopback block could be claimed in %s; using an "
                        "unclaimed one\n", lockDirectory());
    }
    block_prefix = "127." + std::to_string(FIRST_A + chosen / COUNT_B) + "." +
                   std::to_string(chosen % COUNT_B) + ".";
}

LoopbackBlock::~LoopbackBlock() {
    // Removed while still locked: whoever opened the file meanwhile finds,
    // once it has the lock, that the path no longer leads to its file.
    if (lock_fd < 0) return;
    unlink(lock_path.c_str());
    close(lock_fd);
}

LoopbackBlock::Claim LoopbackBlock::claim(unsigned a, unsigned b) {
    const char* dir = lockDirectory();
    if (mkdir(dir, 01777) == 0) {
        chmod(dir, 01777);  // past the umask: every user's tests claim here
    } else if (errno != EEXIST) {
        return UNUSABLE;
    }
    std::string path = std::string(dir) + "/127." + std::to_string(a) + "." + std::to_string(b);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        // Another user's file we may not open: that block is theirs.
        if (errno == EACCES || errno == ELOOP) return TAKEN;
        return UNUSABLE;
    }
    fchmod(fd, 0666);
    struct stat held, named;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &held) != 0 || stat(path.c_str(), &named) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        // Held by someone, or removed by its last holder after we opened it.
        close(fd);
        return TAKEN;
    }
    lock_fd = fd;
    lock_path = path;
    return CLAIMED;
}

std::string LoopbackBlock::address(int host) const { return block_prefix + std::to_string(host); }

struct sockaddr_in LoopbackBlock::inet(int host, int port) const {
    struct sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons((unsigned short)port);
    inet_pton(AF_INET, address(host).c_str(), &at.sin_addr);
    return at;
}

std::string LoopbackBlock::addHost(const std::string& name) {
    std::string known = addressOf(name);
    if (!known.empty()) return known;
    std::string at = address((int)hosts.size() + 1);
    hosts.emplace_back(name, at);
    return at;
}

std::string LoopbackBlock::addressOf(const std::string& name) const {
    for (const auto& host : hosts)
        if (host.first == name) return host.second;
    return std::string();
}

std::string LoopbackBlock::hostOf(const std::string& address) const {
    for (const auto& host : hosts)
        if (host.second == address) return host.first;
    return std::string();
}

std::string LoopbackBlock::hostMapText() const {
    std::string text;
    for (const auto& host : hosts) text += host.second + " " + host.first + "\n";
    return text;
}

bool LoopbackBlock::writeHostMap(const std::string& path) const {
    std::ofstream out(path, std::ios::trunc);
    out << hostMapText();
    out.close();
    return !out.fail();
}

}  // namespace qvharness
