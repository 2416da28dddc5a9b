// Feeds arbitrary bytes to a receiver's reading of transactions: header,
// body, skip to the next record, as a connection's thread does, until a
// header fails, the end of transmission or 64 transactions. The input is a
// script (how many body reads per transaction, then one byte per read
// choosing what to read) followed by the records a peer would send.
// Whatever the bytes: no crash, no hang, no allocation by a peer's count;
// and every header that decodes is within its bounds and reads back the
// same after it is written again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "support/RecordReads.h"
#include "fwork/QvStream.h"
#include "fwork/TransactionHeader.h"
#include "util/Printer.h"

namespace {

const int MAX_TRANSACTIONS = 64;

void require(bool holds) {
    if (!holds) abort();
}

// A decoded header is one our own sender could have written.
void checkHeader(const TransactionHeader& header, const QvStream& in) {
    require(header.version >= 0);
    require(header.host_name.length() <= TransactionHeader::MAX_HOST_NAME);
    for (int i = 0; i < header.host_name.length(); i++) {
        unsigned char c = (unsigned char)header.host_name.c_str()[i];
        require(c >= 0x21 && c <= 0x7e);
    }
    require(header.credential.size() <= TransactionHeader::MAX_CREDENTIAL);
    require(in.routeFlag() == header.route_word);

    datum bytes;
    {
        QvStream out(&bytes, XDR_ENCODE);
        require(header.encode(out) == 1);
        require(out.close() == 1);
    }
    {
        QvStream back(&bytes, XDR_DECODE);
        TransactionHeader again;
        require(again.decode(back) == TransactionHeader::HEADER_OK);
        require(again.route_word == header.route_word);
        require(again.version == header.version);
        require(again.host_name == header.host_name);
        require(again.credential == header.credential);
    }
    free(bytes.dptr);
}

}  // namespace

// Each run makes three memory streams (16 KiB of buffers each): with the
// sanitizer's default quarantine of freed memory (256 MiB) the process
// would pass the fuzz runs' memory limit on freed buffers alone.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=64"; }

// Failed transfers log; millions of them would only slow the run down.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Printer::setDefPrinter(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzreads::ReadScript input(data, size, 16);
    if (!input.valid()) return 0;
    QvStream in(&input.bytes, XDR_DECODE);
    for (int n = 0; n < MAX_TRANSACTIONS; n++) {
        TransactionHeader header;
        if (header.decode(in) != TransactionHeader::HEADER_OK) break;
        checkHeader(header, in);
        if (header.isEndOfTransmission()) break;
        for (size_t i = 0; i < input.reads; i++) fuzzreads::readOne(in, input.script[i]);
        if (!in.skiprecord()) break;
    }
    return 0;
}
