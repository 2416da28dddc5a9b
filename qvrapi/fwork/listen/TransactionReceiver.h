// The receiving end of a connection or datagram socket (library-private):
// reads each transaction's header, finds its entry in the command table and
// runs it, holding the configuration lock shared for that transaction only.
// Owned by the listener's or the connection's thread, which alone uses it.
#ifndef QV_LISTEN_TRANSACTION_RECEIVER_H
#define QV_LISTEN_TRANSACTION_RECEIVER_H

#include <sys/socket.h>

#include <functional>
#include <utility>

#include "fwork/QvStream.h"
#include "fwork/SecurityMethod.h"

class CommandTable;
class FileDesc;
class Machine;
class TransactionHeader;

class TransactionReceiver {
public:
    // `table` null: the process's command table.
    TransactionReceiver(FileDesc* fd, SecurityMethod method, CommandTable* table);

    // One transaction of a stream connection from `machine`; false when the
    // connection is to end (end of transmission, end of the stream, a bad
    // header, a failed transaction, or `stopping` true once the lock is
    // held). The peer has InboundLimits' time for the header (first or idle)
    // and then for the transaction; past it a read or write fails as on a
    // broken connection.
    bool receive(Machine* machine, const std::function<bool()>& stopping);
    // One datagram; its sender's machine from `machineOf` (null: refused).
    void receiveDatagram(
        const std::function<Machine*(const struct sockaddr*, socklen_t)>& machineOf,
        const std::function<bool()>& stopping);

    // The connection's peer has no machine yet (a peer outside the
    // configuration): `make` gives it one once its credential is verified;
    // an unverified one ends the connection before any transaction runs.
    void admitOnCredential(std::function<Machine*()> make) { make_machine = std::move(make); }
    // The next record has been read already (see NetRecordStream).
    bool inputBuffered() const { return stream.inputBuffered(); }
    // Called once, as soon as a header's sender is trusted (its credential
    // verified, or credentials not checked), before its transaction runs.
    void onTrusted(std::function<void()> call) { on_trusted = std::move(call); }

    // Codes without an entry are logged the first time each is seen, up to
    // UNKNOWN_CODES_REMEMBERED codes for the process.
    enum { UNKNOWN_CODES_REMEMBERED = 1024 };
    static bool firstUnknown(int code);

private:
    // Counts the skips to the next record, so the receiver knows whether a
    // handler left its record behind.
    class Stream : public QvStream {
    public:
        Stream(FileDesc* fd) : QvStream(fd, XDR_DECODE) {}
        int skips = 0;

    protected:
        bool_t nextRecord() override {
            skips++;
            return QvStream::nextRecord();
        }
    };

    // Runs the transaction whose header was read; the result of its driver
    // (0: failed or disconnected), or 1 for a skipped unknown code.
    int dispatch(const TransactionHeader& header, Machine* machine,
                 const std::function<bool()>& stopping, bool& stopped);

    // A datagram is a record of its own: nothing to skip after it.
    bool datagrams() const;
    // The next reads and writes end `seconds` from now (none for 0 or less).
    void limitTo(int seconds);
    // Whether a header may speak for its machine: its identity verified,
    // or credentials not checked.
    bool senderTrusted();

    Stream stream;
    CommandTable* table;
    int headers_read = 0;  // a connection's first header has less time
    std::function<Machine*()> make_machine;
    Machine* admitted = nullptr;  // what make_machine gave
    std::function<void()> on_trusted;
};

#endif
