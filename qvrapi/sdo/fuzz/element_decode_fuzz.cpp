// Decodes arbitrary bytes as object-model elements and contexts. The first
// byte chooses the reader (a new element of whatever type the bytes name,
// the test record read in place, its newer version, or a skip); the rest is
// the body of one record. Whatever the bytes, the reader must fail or
// succeed without crashing, leaking or allocating by a peer's count; what
// it read must encode again.
#include "TestRecord.h"
#include "support/FuzzRecord.h"
#include "util/Printer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Printer::setDefPrinter(nullptr);
    installTestRecords();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1 << 20)) return 0;
    FuzzRecord record(data + 1, size - 1);
    {
        QvStream in(record.data(), XDR_DECODE);
        switch (data[0] % 4) {
        case 0: {
            Element* e = nullptr;
            if (Element::route_decode(in, e)) {
                encodeAgain(*e);
                Element::discard(e);
            } else if (e != nullptr) {
                abort();  // a failed read hands nothing out
            }
            break;
        }
        case 1: {
            TestRecord r;
            if (r.route(in)) encodeAgain(r);
            break;
        }
        case 2: {
            TestRecordV2 r;
            if (r.route(in)) encodeAgain(r);
            break;
        }
        default:
            Element::skip(in);
        }
    }
    return 0;
}
