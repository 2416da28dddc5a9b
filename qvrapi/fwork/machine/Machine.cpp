/*
 * Keeps one Machine per name in a process-wide registry, together with its reference count,
 * protocol versions and addresses. Lookups hold MachineSync through pr(), and filing a new machine
 * holds it through p(). The versions of a machine are guarded by its protocol_lock and the stored
 * addresses by its address_lock. get_addr_info() fills the address list, from the host map first
 * and the resolver second, and addresses() hands out a copy of it.
 */
#include "fwork/Machine.h"

#include <netdb.h>

#include <cstdlib>
#include <cstring>

#include "config/QvMachine.h"
#include "thread/BlockingScope.h"
#include "thread/LockTrace.h"
#include "util/Dprintf.h"
#include "util/Printer.h"
#include "util/TextFunctions.h"

// Never destroyed: threads still running at exit may walk the registry.
Semaphore& Machine::MachineSync = *new Semaphore(1, 0, Semaphore::SEM_DEFAULT);
// The path's own methods take no lock, so whoever walks or searches it holds MachineSync
// meanwhile.
MachineNamePath& Machine::machineNamePath = *new MachineNamePath;

namespace {

const char* const PROTOCOL_LOCK = "protocol lock";

// The machine reference traces need both bits on, not either.
bool referenceTraceOn() {
    const DebugFlags both = D_REFCOUNT | D_MACHINE;
    Printer* printer = Printer::getDefPrinter();
    if (printer == nullptr) return false;
    bool on = (printer->getFlags() & both) == both;
    // Gives back the printer reference once the flags have been read.
    printer->rel_ref();
    return on;
}

}  // namespace

Machine* MachineNamePath::first(Cursor& cursor) const {
    cursor = index.begin();
    return cursor == index.end() ? nullptr : cursor->second;
}

// At the end it keeps returning nullptr instead of stepping past the end. The cursor must have
// been set by first().
Machine* MachineNamePath::next(Cursor& cursor) const {
    if (cursor == index.end()) return nullptr;
    ++cursor;
    return cursor == index.end() ? nullptr : cursor->second;
}

Machine* MachineNamePath::find(const char* name) const {
    if (name == nullptr) return nullptr;
    auto found = index.find(name);
    return found == index.end() ? nullptr : found->second;
}

// A version of -1 means none is known yet; `resolved` turns true once an address list has been
// stored.
Machine::Machine()
    : protocol_lock(1, 0, Semaphore::SEM_DEFAULT), last_known_version(-1), version(-1),
      address_lock(1, 0, Semaphore::SEM_DEFAULT), resolved(false) {}

Machine::~Machine() {}

// Finds the machine or makes it; an invalid name gives nullptr. The caller gets no reference of
// its own: the count taken here for a new machine belongs to the registry.
Machine* Machine::get_machine(const char* name) {
    if (!HostMap::validHostName(name)) return nullptr;
    MachineSync.pr();
    Machine* machine = machineNamePath.find(name);
    MachineSync.v();
    if (machine != nullptr) return machine;

    // Made outside the registry lock; a thread that filed the same name
    // meanwhile wins and the spare is dropped before anyone sees it.
    Machine* made = _allocFcn.load() != nullptr ? allocate() : QvMachine::createQvMachine();
    // Named before it is filed, so that no other thread can find it without its name.
    made->setName(name);
    MachineSync.p();
    // The second search is needed because the lock was free in between. If two threads both miss
    // and both make a machine, the first to get here files its own, and the other finds that one
    // and keeps a spare in `made`.
    machine = machineNamePath.find(name);
    if (machine == nullptr) {
        machineNamePath.index[name] = made;
        machine = made;
        // A null `made` tells the code below that this call filed the machine and has to take the
        // registry's reference.
        made = nullptr;
    }
    MachineSync.v();
    if (made != nullptr) {
        Element::discard(made);
    } else {
        // The registry's own reference, held for the life of the process.
        machine->get_ref(__PRETTY_FUNCTION__);
    }
    return machine;
}

// Does not create a machine. With a nonzero with_reference the count is raised while the registry
// is still locked, and the caller owes a rel_ref().
Machine* Machine::find_machine(const char* name, int with_reference) {
    MachineSync.pr();
    Machine* machine = machineNamePath.find(name);
    if (machine != nullptr && with_reference) machine->get_ref(__PRETTY_FUNCTION__);
    MachineSync.v();
    return machine;
}

// The host map turns the address into a name, and get_machine() then files a machine for it if
// there is none yet. An address the map does not know gives nullptr.
Machine* Machine::find_machine_by_address(const struct sockaddr* address, socklen_t length) {
    string host;
    if (!HostMap::theHostMap().hostName(address, length, host)) return nullptr;
    return get_machine(host.c_str());
}

int Machine::nameCompare(const char* a, const char* b) { return strcmpx(a, b); }

int Machine::nameCompare(const string& a, const string& b) { return strcmpx(a.c_str(), b.c_str()); }

Element* Machine::key() { return Element::allocate_string(name); }

// A key that is null or not a string matches nothing.
int Machine::matches(Element* key) {
    if (key == nullptr || key->type() != QV_StringType) return 0;
    string text;
    return nameCompare(key->to_string(text), name) == 0;
}

int Machine::get_ref(const char* label) {
    string copy = name;
    // The result of the increment itself is kept; reading ref_count again could pick up another
    // thread's change.
    int count = ++ref_count;
    if (referenceTraceOn())
        dprintfx(D_ALWAYS, "+REF(MACHINE): %s: count incremented to %d, label %s.\n", copy.c_str(),
                 count, label ? label : "NULL");
    return count;
}

int Machine::rel_ref(const char* label) {
    // The name is copied first so that the trace can still print it after
    // the machine is gone.
    string copy = name;
    int count = --ref_count;
    // One release too many, such as 0 to -1, is traced whatever the reference flags are, and ends
    // the process.
    if (count < 0) {
        dprintfx(D_ALWAYS, "-REF(MACHINE): %s: count decremented to %d, label %s.\n", copy.c_str(),
                 count, label ? label : "NULL");
        abort();
    }
    // From here on only the locals and the label may be used, since the object may be gone.
    if (count == 0) delete this;
    if (referenceTraceOn())
        dprintfx(D_ALWAYS, "-REF(MACHINE): %s: count decremented to %d, label %s.\n", copy.c_str(),
                 count, label ? label : "NULL");
    return count;
}

int Machine::display_ref() { return ref_count.load(); }

int Machine::getLastKnownVersion() {
    SEM_READ_LOCK(protocol_lock, PROTOCOL_LOCK);
    int version = last_known_version;
    SEM_UNLOCK(protocol_lock, PROTOCOL_LOCK);
    return version;
}

void Machine::setLastKnownVersion(int version) {
    SEM_WRITE_LOCK(protocol_lock, PROTOCOL_LOCK);
    last_known_version = version;
    SEM_UNLOCK(protocol_lock, PROTOCOL_LOCK);
}

int Machine::getVersion() {
    SEM_READ_LOCK(protocol_lock, PROTOCOL_LOCK);
    int now = version;
    SEM_UNLOCK(protocol_lock, PROTOCOL_LOCK);
    return now;
}

// Setting -1 clears the current version but not the last known one: after 229 and then -1,
// getVersion() gives -1 and getLastKnownVersion() still 229.
void Machine::setVersion(int v) {
    SEM_WRITE_LOCK(protocol_lock, PROTOCOL_LOCK);
    version = v;
    fieldChanged(QV_VarProtocol);
    if (v != -1) last_known_version = v;
    SEM_UNLOCK(protocol_lock, PROTOCOL_LOCK);
}

// Returns the number of stored addresses, or 0 when the lookup fails. The host map is asked on
// each call, so its entries win over an earlier answer of the resolver.
int Machine::get_addr_info() {
    std::vector<HostAddress> found = HostMap::theHostMap().addressesOf(name.c_str());
    if (found.empty()) {
        address_lock.p();
        bool known = resolved;
        address_lock.v();
        // address_lock is already released here because addresses() takes it again.
        if (known) return (int)addresses().size();
        // A failed lookup is not remembered: the next call tries again.
        if (!resolve(found)) return 0;
    }
    // Taken after the lookup, so that readers of the old list do not wait for the network.
    address_lock.p();
    resolved_addresses = found;
    resolved = true;
    int count = (int)resolved_addresses.size();
    address_lock.v();
    return count;
}

bool Machine::resolve(std::vector<HostAddress>& found) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    // One socket type keeps the resolver from listing an address once for each type, which would
    // inflate the count.
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* list = nullptr;
    int rc;
    {
        // A name lookup may wait on the network for seconds.
        BlockingScope blocking;
        rc = getaddrinfo(name.c_str(), nullptr, &hints, &list);
    }
    if (rc != 0) {
        dprintfx(D_ALWAYS, "%s: Cannot resolve the address of %s: %s.\n", __PRETTY_FUNCTION__,
                 name.c_str(), gai_strerror(rc));
        return false;
    }
    for (struct addrinfo* a = list; a != nullptr; a = a->ai_next) {
        // A longer address would overrun the storage in the copy below.
        if (a->ai_addrlen > sizeof(struct sockaddr_storage)) continue;
        HostAddress address;
        // The bytes past ai_addrlen stay zero, as an IPv4 address fills just the front of the
        // storage.
        memset(&address.address, 0, sizeof(address.address));
        memcpy(&address.address, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        found.push_back(address);
    }
    freeaddrinfo(list);
    return true;
}

// A copy, so the caller can walk it unlocked while get_addr_info() replaces the stored list.
std::vector<HostAddress> Machine::addresses() {
    address_lock.p();
    std::vector<HostAddress> copy = resolved_addresses;
    address_lock.v();
    return copy;
}
