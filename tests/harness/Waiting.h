// Bounded waits of the tests: for a condition, and for a listening port.
// Every wait has a deadline; none blocks longer than it is given. Any
// thread may call them.
#ifndef QV_TESTS_HARNESS_WAITING_H
#define QV_TESTS_HARNESS_WAITING_H

#include <string>

#include "support/WaitUntil.h"

namespace qvharness {

// Whether a TCP socket listens on the IPv4 `address` and `port` now (one
// bound to that address or to the wildcard). Read from the system's socket
// table, so the listener sees no connection; where that table cannot be
// read, a connection is made and closed at once.
bool portListening(const std::string& address, int port);
bool waitForPort(const std::string& address, int port, int ms = 10000);
// The same in another network namespace's socket table (/proc/<pid of a
// process there>/net/tcp); no connection is ever tried.
bool waitForPortIn(const std::string& table, const std::string& address, int port, int ms = 10000);

}  // namespace qvharness

#endif
