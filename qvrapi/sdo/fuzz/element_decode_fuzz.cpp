// Decodes arbitrary bytes as object-model elements and contexts. The first
// byte chooses the reader (a new element of whatever type the bytes name,
// the test record read in place, its newer version, or a skip); the rest is
// the body of one record. Whatever the bytes, the reader must fail or
// succeed without crashing, leaking or allocating by a peer's count; what
// it read must encode again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../TestRecord.h"
#include "fwork/QvStream.h"
#include "util/Printer.h"

namespace {

// An element read from a peer is freed by the rule of its kind: an object
// nobody holds yet is deleted, a plain value deallocated.
void release(Element* e) {
    if (e == nullptr) return;
    if (dynamic_cast<Context*>(e) != nullptr)
        delete e;
    else
        e->deallocate();
}

void encodeAgain(Element& e) {
    datum out;
    {
        QvStream stream(&out, XDR_ENCODE);
        if (!e.route(stream)) abort();
        stream.close();
    }
    free(out.dptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Printer::setDefPrinter(nullptr);
    installTestRecords();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1 << 20)) return 0;
    size_t body = size - 1;
    datum record;
    record.dsize = (int)(body + 4);
    record.dptr = static_cast<char*>(malloc(record.dsize));
    uint32_t mark = 0x80000000u | (uint32_t)body;
    record.dptr[0] = (char)(mark >> 24);
    record.dptr[1] = (char)(mark >> 16);
    record.dptr[2] = (char)(mark >> 8);
    record.dptr[3] = (char)mark;
    memcpy(record.dptr + 4, data + 1, body);
    {
        QvStream in(&record, XDR_DECODE);
        switch (data[0] % 4) {
        case 0: {
            Element* e = nullptr;
            if (Element::route_decode(in, e)) {
                encodeAgain(*e);
                release(e);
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
    free(record.dptr);
    return 0;
}
