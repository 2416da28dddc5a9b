// A network namespace of a test's own (a test tool, as root), held by a
// child that does nothing else until the namespace's owner lets it go: its
// loopback is up, programs run inside it through the test's ChildPrograms
// (the child joins it before it executes), and a function of the test can
// run on a thread that joined it, so that the sockets it makes (a fake
// peer's listener) live there.
//
// The namespace goes when the object goes or when the thread that made it
// ends, whatever happens: the holder dies with that thread (or when its
// pipe from the owner closes), and a namespace goes with its last process.
// One thread uses the object.
#ifndef QV_TESTS_HARNESS_NETWORK_NAMESPACE_H
#define QV_TESTS_HARNESS_NETWORK_NAMESPACE_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "ChildPrograms.h"

namespace qvharness {

class NetworkNamespace {
public:
    NetworkNamespace() {}
    // Ends the holder.
    ~NetworkNamespace();
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    // Makes the namespace. False, with the reason in *why, when it cannot be
    // had (not root, say).
    bool make(std::string* why = nullptr);
    // /proc/<holder>/ns/net; "" before make().
    const std::string& file() const { return ns_file; }
    // The holder's pid (its /proc/<pid>/net shows the namespace's tables);
    // -1 before make().
    pid_t holderPid() const { return holder; }
    // Runs `fn` on a thread that joined the namespace and returns once it
    // has; false when the thread could not join it (`fn` is then not run).
    bool inside(const std::function<void()>& fn) const;

private:
    pid_t holder = -1;
    int keep_fd = -1;  // the holder ends when this end of its pipe closes
    std::string ns_file;
};

// Runs iproute2's `ip` with `args` (no shell) in the namespace of
// `namespace_file`, or the test's own when it is empty; true when it ended
// with 0 (else the command and its status are appended to *why).
bool runIp(ChildPrograms& programs, const std::string& namespace_file, const std::vector<std::string>& args,
           std::string* why = nullptr);

}  // namespace qvharness

#endif
