/*
 * Takes a record off a stream now and applies it later from a machine's local queue. readRecord
 * decodes the bytes into a heap datum, make wraps that datum in a transaction, and do_command runs
 * apply over it. The transaction owns the datum, and its destructor deletes it.
 */
#include "fwork/LocalTransaction.h"

#include <cstdlib>

#include "fwork/Machine.h"
#include "fwork/QvStream.h"

LocalTransaction::LocalTransaction(int code, Machine* machine, datum* d)
    : OutboundTransAction(code, SockStream), sender(machine), data(d) {}

LocalTransaction::~LocalTransaction() {
    if (data != nullptr) {
        // Bytes that were never applied (a transaction dropped unrun).
        free(data->dptr);
        delete data;
        data = nullptr;
    }
}

void LocalTransaction::do_command() {
    if (data == nullptr) {
        status = 0;
        return;
    }
    {
        QvStream record(data, XDR_DECODE);
        status = apply(record);
        // With XDR_FREE, route releases the record's bytes instead of coding them; the datum
        // itself stays until the destructor.
        record.setOp(XDR_FREE);
        record.route(*data);
    }
}

OutboundTransAction::ReInitRC_t LocalTransaction::reInit(int) { return DEQUEUE; }

datum* LocalTransaction::readRecord(QvStream& stream) {
    datum* data = new datum;
    stream.decode();
    if (!stream.route(*data)) {
        free(data->dptr);
        delete data;
        return nullptr;
    }
    return data;
}

int LocalTransaction::queueRecord(QvStream& stream, Machine* machine, const Maker& make) {
    datum* data = readRecord(stream);
    if (data == nullptr) return 0;
    return machine->queueLocalTransaction(make(data));
}
