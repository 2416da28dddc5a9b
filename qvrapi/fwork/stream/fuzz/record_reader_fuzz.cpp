// Feeds arbitrary bytes to the record reader. The input is a small script
// (how many reads, then one byte per read choosing what to read) followed by
// the record bytes a peer would send. Whatever the bytes, the reader must
// fail or succeed without crashing, hanging or allocating by a peer's count.
#include <cstddef>
#include <cstdint>

#include "support/RecordReads.h"
#include "util/Printer.h"

// Failed transfers log; millions of them would only slow the run down.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Printer::setDefPrinter(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzreads::ReadScript input(data, size, 32);
    if (!input.valid()) return 0;
    {
        QvStream in(&input.bytes, XDR_DECODE);
        for (size_t i = 0; i < input.reads; i++) fuzzreads::readOne(in, input.script[i]);
    }
    return 0;
}
