#include "TransactionReceiver.h"

#include <set>

#include "fwork/AllCommands.h"
#include "fwork/CommandTable.h"
#include "fwork/FileDesc.h"
#include "fwork/InboundLimits.h"
#include "fwork/Machine.h"
#include "fwork/NetProcess.h"
#include "fwork/QvSocket.h"
#include "fwork/RefusalLog.h"
#include "fwork/RouteWord.h"
#include "fwork/SecurityCredentials.h"
#include "fwork/SecurityMachinePolicy.h"
#include "fwork/SecurityUsers.h"
#include "fwork/SslFileDesc.h"
#include "fwork/TransActionCounter.h"
#include "fwork/TransactionHeader.h"
#include "thread/MonotonicTime.h"
#include "thread/Mutex.h"
#include "thread/SemaphoreConfig.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

namespace {
Mutex& unknownLock() {
    static Mutex* lock = new Mutex;
    return *lock;
}
std::set<int>& unknownCodes() {
    static std::set<int>* codes = new std::set<int>;
    return *codes;
}

// The thread serves `machine` for the length of a transaction.
class RemoteMachineScope {
public:
    explicit RemoteMachineScope(Machine* machine) : self(Thread::getThread()) {
        previous = self ? self->remoteMachine() : nullptr;
        if (self) self->remoteMachine(machine);
    }
    ~RemoteMachineScope() {
        if (self) self->remoteMachine(previous);
    }

private:
    Thread* self;
    Machine* previous;
};
}  // namespace

TransactionReceiver::TransactionReceiver(FileDesc* fd, SecurityMethod method, CommandTable* t)
    : stream(fd), table(t) {
    stream.securityMethod(method);
    // A TLS session whose peer showed its cluster's authorized key speaks
    // for that cluster's daemons: no credential of the local munged is
    // asked for. Anything else on a TLS listener speaks for nobody.
    if (method == SEC_SSL) {
        SslFileDesc* tls = dynamic_cast<SslFileDesc*>(fd);
        if (tls != nullptr && tls->peerVerified()) stream.verifiedIdentity(0, 0, "root");
        else stream.refuseIdentity();
    }
}

bool TransactionReceiver::firstUnknown(int code) {
    MutexLock hold(unknownLock());
    // Codes are 24 bits: past the bound a new one is no longer remembered
    // (nor logged), so no sender can grow the set for ever.
    if (unknownCodes().size() >= UNKNOWN_CODES_REMEMBERED) return false;
    return unknownCodes().insert(code).second;
}

int TransactionReceiver::dispatch(const TransactionHeader& header, Machine* machine,
                                  const std::function<bool()>& stopping, bool& stopped) {
    const char* label = "int TransactionReceiver::dispatch(const TransactionHeader&, Machine*)";
    stopped = false;
    int code = routeCode(header.route_word);
    CommandTable* commands = table;
    if (commands == nullptr && NetProcess::theNetProcess)
        commands = NetProcess::theNetProcess->commandTable();
    const CommandTableMember* entry = commands ? commands->lookup(code) : nullptr;
    if (entry == nullptr) {
        // Not a transaction this program takes: say so once per code, drop
        // its record and go on with the connection. An unverified sender's
        // codes are neither remembered nor logged: its refusal is.
        if (senderTrusted() && firstUnknown(code)) {
            dprintfx(D_ALWAYS,
                     "%s: Transaction %d (%s) from %s is not accepted by this program; its "
                     "record is skipped.\n",
                     dprintf_command(), code, transaction_name(code),
                     machine ? machine->getName().c_str() : header.host_name.c_str());
        }
        if (machine) {
            machine->transActionCounter().incrData(TransActionCounter::TOTAL_IN_TRANSACTIONS);
            machine->transActionCounter().incrData(TransActionCounter::FAILED_IN_TRANSACTIONS);
        }
        if (!datagrams()) stream.skiprecord();
        return 1;
    }

    // A verified sender of another class than the entry takes is refused
    // as a filter refuses: counted as received, not failed; the route
    // word's origin is the sender's own claim and is never consulted.
    if (stream.identityState() == NetRecordStream::IDENTITY_VERIFIED &&
        !SecurityUsers::admits(entry->sender, stream)) {
        dprintfx(D_ALWAYS, "%s: Transaction %d (%s) from user %s on %s refused: it takes a %s "
                           "sender.\n",
                 dprintf_command(), code, transaction_name(code), stream.userName().c_str(),
                 machine ? machine->getName().c_str() : "?",
                 SecurityUsers::className(entry->sender));
        if (machine)
            machine->transActionCounter().incrData(TransActionCounter::TOTAL_IN_TRANSACTIONS);
        if (!datagrams()) stream.skiprecord();
        return 1;
    }

    RemoteMachineScope serving(machine);
    int skipsBefore = stream.skips;
    // The configuration stays put while a transaction runs, and only then:
    // a reconfiguration waits for running transactions, never for an idle
    // connection.
    SemaphoreConfig::lockConfigRead(label);
    if (stopping()) {
        SemaphoreConfig::unlockConfig(label);
        stopped = true;
        return 0;
    }
    // Nor for a peer that keeps the transaction waiting: once a reread or a
    // stop waits for the lock, a read or write that would wait for the peer
    // fails, the transaction with it, and the lock is given back.
    FileDesc* fd = stream.fileDesc();
    if (fd != nullptr) fd->abandonWhenReadable(SemaphoreConfig::writerWaitingFd());
    int result = entry->run(stream, machine, nullptr);
    bool cut = fd != nullptr && fd->abandoned();
    if (fd != nullptr) fd->abandonWhenReadable(-1);
    SemaphoreConfig::unlockConfig(label);
    // The rest of its record is the stalled peer's too: the connection ends.
    if (cut) {
        dprintfx(D_FULLDEBUG,
                 "%s: Transaction %d (%s) from %s waited for its peer while the configuration "
                 "lock was wanted for write; its connection is closed.\n",
                 dprintf_command(), code, transaction_name(code),
                 machine ? machine->getName().c_str() : "?");
        return 0;
    }
    // A handler that left its record unfinished: move to the next one, so
    // the next header is read from a record's start.
    if (result != 0 && stream.skips == skipsBefore && !datagrams()) stream.skiprecord();
    return result;
}

namespace {
// What one transaction decoded is given back however it ends, after one
// line for an item it refused. `machine` is the receiver's, as it is when
// the transaction ends.
struct BudgetScope {
    BudgetScope(DecodeBudget& b, int bytes, Machine*& m) : budget(b), machine(m) {
        budget.setTransactionBytes(bytes > 0 ? (size_t)bytes : 0);
    }
    ~BudgetScope() {
        size_t length = 0;
        if (const char* passed = budget.refusal(&length))
            dprintfx(D_ALWAYS, "%s: A transaction from %s sent an item of %zu bytes, past %s; it fails.\n",
                     dprintf_command(), machine ? machine->getName().c_str() : "?", length, passed);
        budget.release();
    }
    DecodeBudget& budget;
    Machine*& machine;
};
}  // namespace

bool TransactionReceiver::receive(Machine* machine, const std::function<bool()>& stopping) {
    if (machine == nullptr) machine = admitted;
    InboundLimits limits = InboundLimits::current();
    BudgetScope budget(stream.decodeBudget(), limits.transaction_bytes, machine);
    limitTo(headers_read++ == 0 ? limits.first_header_seconds : limits.idle_seconds);
    TransactionHeader header;
    int rc = header.decode(stream);
    if (rc != TransactionHeader::HEADER_OK) {
        if (rc == TransactionHeader::HEADER_BAD)
            dprintfx(D_ALWAYS, "%s: A malformed transaction header from %s; connection closed.\n",
                     dprintf_command(), machine ? machine->getName().c_str() : "?");
        return false;
    }
    // From the header on, the whole transaction has one deadline: a peer
    // that stops inside its body cannot keep the configuration lock.
    limitTo(limits.transaction_seconds);
    if (header.isEndOfTransmission()) {
        if (senderTrusted()) header.recordSender(machine);
        return false;
    }
    // The first record's credential names the connection's user; a refused
    // one makes the transaction's peer check fail (validateFailure answers
    // the peer) and ends the connection.
    if (SecurityCredentials::enabled() &&
        stream.identityState() == NetRecordStream::IDENTITY_UNCHECKED)
        SecurityCredentials::verify(header, stream, machine);
    // An unverified header must not change what version the machine's
    // objects are coded for while its verified transactions run.
    if (machine == nullptr && make_machine) {
        if (stream.identityState() != NetRecordStream::IDENTITY_VERIFIED) return false;
        machine = admitted = make_machine();
        if (machine == nullptr) return false;
    }
    if (senderTrusted()) {
        header.recordSender(machine);
        if (on_trusted) {
            on_trusted();
            on_trusted = nullptr;
        }
    }
    bool stopped = false;
    int result = dispatch(header, machine, stopping, stopped);
    if (stream.identityState() == NetRecordStream::IDENTITY_REFUSED) return false;
    return result != 0 && !stopped;
}

void TransactionReceiver::receiveDatagram(
    const std::function<Machine*(const struct sockaddr*, socklen_t)>& machineOf,
    const std::function<bool()>& stopping) {
    stream.decode();
    if (!stream.skiprecord()) return;  // takes the next datagram
    Machine* machine = machineOf(stream.peerAddressLength() ? stream.peerAddress() : nullptr,
                                 stream.peerAddressLength());
    if (machine == nullptr) {
        SecurityMachinePolicy::Verdict why = SecurityMachinePolicy::UNKNOWN_ADDRESS;
        if (stream.peerAddressLength())
            SecurityMachinePolicy::peerMachine(stream.peerAddress(), stream.peerAddressLength(),
                                               &why);
        string text;
        text.sprintf("%s: A datagram from %s refused: %s", dprintf_command(),
                     QvSocket::addressText(stream.peerAddress()).c_str(),
                     SecurityMachinePolicy::refusalText(why));
        RefusalLog::note(stream.peerAddressLength() ? stream.peerAddress() : nullptr, text.c_str());
        return;
    }
    TransactionHeader header;
    if (header.decode(stream) != TransactionHeader::HEADER_OK) return;
    if (header.isEndOfTransmission()) return;
    // Each datagram carries its own credential, bound to both addresses and
    // a nonce: without a verified one nothing runs, so that no sender class
    // can be passed by datagram.
    if (SecurityCredentials::enabled()) {
        stream.uncheckIdentity();
        if (!SecurityCredentials::verify(header, stream, machine)) return;
    }
    header.recordSender(machine);
    bool stopped = false;
    dispatch(header, machine, stopping, stopped);
}

void TransactionReceiver::limitTo(int seconds) {
    FileDesc* fd = stream.fileDesc();
    if (fd != nullptr) fd->limitTo(seconds);
}

bool TransactionReceiver::senderTrusted() {
    return !SecurityCredentials::enabled() ||
           stream.identityState() == NetRecordStream::IDENTITY_VERIFIED;
}

bool TransactionReceiver::datagrams() const {
    FileDesc* fd = stream.fileDesc();
    return fd != nullptr && fd->getSocketType() == SOCK_DGRAM;
}
