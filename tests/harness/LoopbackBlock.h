// A block of loopback addresses 127.a.b.1 - 127.a.b.254 that one test holds
// for its life, with the names of the hosts it plays and their host map. The
// block is claimed with a lock file (flock, released when the holder ends,
// even by a crash; the file is removed when the block is given up), so tests
// that ctest runs in parallel, in one build tree or several, never share a
// block, and each may use the system's fixed default ports on its own
// addresses. The owner (a fixture member, usually)
// deletes it; one thread sets the hosts up, any thread may read them after.
#ifndef QV_TESTS_HARNESS_LOOPBACK_BLOCK_H
#define QV_TESTS_HARNESS_LOOPBACK_BLOCK_H

#include <netinet/in.h>

#include <string>
#include <utility>
#include <vector>

namespace qvharness {

class LoopbackBlock {
public:
    // Claims a free block, trying first the one derived from `label` and the
    // process id. A block nobody else holds is always found (there are
    // 50000); failing that (lock directory unusable), the derived block is
    // used unclaimed and a warning written to standard error.
    explicit LoopbackBlock(const std::string& label);
    ~LoopbackBlock();
    LoopbackBlock(const LoopbackBlock&) = delete;
    LoopbackBlock& operator=(const LoopbackBlock&) = delete;

    // "<suite>.<test>" of the running GoogleTest case ("harness" outside one).
    static std::string currentTestName();

    // "127.a.b." and the address of host number 1 - 254 in it.
    const std::string& prefix() const { return block_prefix; }
    std::string address(int host) const;
    struct sockaddr_in inet(int host, int port = 0) const;
    // A port of 20000 - 39999 derived from the label, for tests that want a
    // port of their own rather than a system default (their addresses are
    // their own either way).
    int port() const { return base_port; }

    // Names the next free host number of the block (1, 2, ...) and returns
    // its address; a name given twice keeps its first address.
    std::string addHost(const std::string& name);
    // The address of a named host, "" when the block has no such name.
    std::string addressOf(const std::string& name) const;
    // The name of an address of the block, "" when it names none.
    std::string hostOf(const std::string& address) const;
    // "address name" lines, in the host map file format.
    std::string hostMapText() const;
    // Writes hostMapText() to `path`; false when it could not.
    bool writeHostMap(const std::string& path) const;

    // Where the claims are kept (/tmp, shared by every build tree).
    static const char* lockDirectory();

private:
    enum Claim { CLAIMED, TAKEN, UNUSABLE };
    // Takes the lock of block 127.a.b; UNUSABLE when the lock directory is.
    Claim claim(unsigned a, unsigned b);

    std::string block_prefix;
    int base_port = 0;
    int lock_fd = -1;
    std::string lock_path;
    std::vector<std::pair<std::string, std::string>> hosts;  // name, address
};

}  // namespace qvharness

#endif
