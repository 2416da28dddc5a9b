// Addresses for the host names tests make up ("mailhost", "sort-3-m"), so
// that looking one up never sends a query off the machine: each name gets an
// address of a loopback block this process holds for its life, where
// nothing listens unless the test itself does.
#ifndef QV_TESTS_HARNESS_MADE_UP_HOSTS_H
#define QV_TESTS_HARNESS_MADE_UP_HOSTS_H

#include <string>

namespace qvharness {

// Adds `name` to the process's host map unless the map already knows it.
// False when it could not be added.
bool mapMadeUpHost(const std::string& name);

}  // namespace qvharness

#endif
