// A machine the process talks to: its name, the last protocol version heard
// from it, its transaction counts and its queues. Machines live in the
// process's registry (get_machine creates them, machineNamePath orders them
// by name, MachineSync guards the registry) which holds one reference on
// each for the life of the process, so a Machine* from get_machine stays
// valid without a reference of the caller's; find_machine(name, 1) gives one
// that the caller releases with rel_ref. The name never changes; the versions
// are guarded by the "protocol lock", the count by the reference lock. A
// Machine is an object of the object model (a Context of type
// QV_MachineType, keyed by its name); get_machine makes new ones through
// Machine::_allocFcn, so a daemon's machines are of its own subclass (a
// QvMachine unless the daemon installs another). The name is the
// ConfigContext name.
#ifndef QV_FWORK_MACHINE_H
#define QV_FWORK_MACHINE_H

#include <sys/socket.h>

#include <map>
#include <string>
#include <vector>

#include "fwork/HostMap.h"
#include "fwork/MachineQueueSet.h"
#include "fwork/SocketType.h"
#include "fwork/TransActionCounter.h"
#include "config/QvConfig.h"
#include "sdo/ClassFactory.h"
#include "sdo/QvSpecification.h"
#include "thread/Semaphore.h"
#include "util/String.h"

class Machine;
class MachineLocalQueue;
class MachineQueue;
class OutboundTransAction;

// The registry's index by name, in nameCompare order. Walk it holding
// Machine::MachineSync (read); the registry changes it holding it for write.
class MachineNamePath {
public:
    typedef std::map<std::string, Machine*>::const_iterator Cursor;

    // first() then next() until null: the machines in name order.
    Machine* first(Cursor& cursor) const;
    Machine* next(Cursor& cursor) const;
    Machine* find(const char* name) const;
    int size() const { return (int)index.size(); }

private:
    friend class Machine;
    std::map<std::string, Machine*> index;
};

class Machine : public QvConfig, public QvAllocatorSlot<Machine> {
public:
    // The registry's lock and index (see MachineNamePath).
    static Semaphore& MachineSync;
    static MachineNamePath& machineNamePath;
    // get_machine files what Machine::allocate() makes for a new name:
    // the daemon's subclass once it installed its allocator in _allocFcn
    // (QvAllocatorSlot), else a QvMachine.

    // The machine of `name`, made and filed when there is none. Null for a
    // name that is not a valid host name (HostMap::validHostName). No
    // reference is taken for the caller.
    static Machine* get_machine(const char* name);
    // The machine of `name` when it exists, else null; with `with_reference`
    // 1 a reference is taken for the caller (label "find_machine").
    static Machine* find_machine(const char* name, int with_reference = 0);
    // The machine the host map names for a source address (get_machine of
    // that name); null when the map does not know the address.
    static Machine* find_machine_by_address(const struct sockaddr* address, socklen_t length);
    // 0 when the names are equal. Names compare byte for byte, as the name
    // hashes of the object sets do, so equal names always hash alike.
    static int nameCompare(const char* a, const char* b);
    static int nameCompare(const string& a, const string& b);

    Machine();
    ~Machine() override;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    int sub_type() const override { return QV_MachineType; }
    // A string element of the name; a key matches the machine of that name
    // (nameCompare).
    Element* key() override;
    int matches(Element* key) override;

    const string& getName() const { return name; }
    // Set once, before the machine is filed or shared.
    void setName(const char* text) { name = text; }

    // The Context's reference count, under its reference lock; both return
    // the new count.
    // With D_REFCOUNT and D_MACHINE both on they log
    // "+REF(MACHINE): ..." / "-REF(MACHINE): ..." (label "NULL" for none).
    // rel_ref deletes the machine when the count reaches 0 and aborts the
    // process below 0.
    int get_ref(const char* label) override;
    int rel_ref(const char* label) override;
    int display_ref() override;

    // The protocol version last heard from the machine, -1 until one is
    // known; read shared and written exclusively under the "protocol lock",
    // with the lock traces.
    int getLastKnownVersion();
    void setLastKnownVersion(int version);
    // The protocol version the machine speaks now (-1: not known), as the
    // resource manager forwards it. setVersion stores it under the protocol
    // lock and marks QV_VarProtocol changed; a version other than -1 is
    // also kept as the last known one, so an unknown one never loses it.
    int getVersion();
    void setVersion(int version);

    // Resolves the machine's addresses: those the host map gives for its
    // name, else (a machine the map does not know) the resolver's, looked up
    // once. Returns how many there are (0: none known).
    int get_addr_info();
    // A copy of the addresses get_addr_info found.
    std::vector<HostAddress> addresses();

    TransActionCounter& transActionCounter() { return trans_counter; }

    // ---- The machine's queues ------------------------------------------
    // Each queue owns what it is given: a transaction that is not queued is
    // released. Queueing returns 1 when queued, 0 when not.
    //
    // On `machine`'s queue of `service` at `port` (a stream or datagram
    // queue, made and initialised on first use; the "API" port of a waiting
    // process, say). `flags` is reserved (0).
    static int queueTransaction(Machine* machine, const char* service, int port,
                                OutboundTransAction* t, SocketType type, int flags);
    // On the queue to this machine's master (its stream port, from the
    // process's settings).
    int queueStreamMaster(OutboundTransAction* t);
    // On this machine's local transaction queue: run inside this process,
    // one at a time in the order queued.
    int queueLocalTransaction(OutboundTransAction* t);
    MachineLocalQueue* localQueue();
    // Drops every transaction queued to this machine; how many.
    int cancelTransactions();
    MachineQueueSet& queues() { return machine_queues; }

private:
    MachineQueueSet machine_queues;

public:
    // ---- end of the machine's queues -----------------------------------

protected:
    // Field `id` of the machine changed; a machine that records its changed
    // fields marks it (the caller holds the machine's lock).
    virtual void fieldChanged(QV_Specification) {}

private:
    bool resolve(std::vector<HostAddress>& found);

    Semaphore protocol_lock;  // the "protocol lock": guards both versions
    int last_known_version;
    int version;
    Semaphore address_lock;  // guards resolved, resolved_addresses
    bool resolved;
    std::vector<HostAddress> resolved_addresses;
    TransActionCounter trans_counter;
};

#endif
