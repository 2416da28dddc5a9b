// Feeds arbitrary bytes to the record reader. The input is a small script
// (how many reads, then one byte per read choosing what to read) followed by
// the record bytes a peer would send. Whatever the bytes, the reader must
// fail or succeed without crashing, hanging or allocating by a peer's count.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fwork/FileDesc.h"
#include "fwork/NetFile.h"
#include "fwork/QvStream.h"
#include "util/Printer.h"
#include "util/Vector.h"

namespace {

FileDesc* devNull() {
    static FileDesc* sink = FileDesc::open("/dev/null", O_WRONLY);
    return sink;
}

void readOne(QvStream& in, uint8_t what) {
    switch (what % 12) {
    case 0: {
        int v;
        in.route(v);
        break;
    }
    case 1: {
        long long v;
        in.route(v);
        break;
    }
    case 2: {
        string s;
        in.route(s);
        break;
    }
    case 3: {
        char* text = nullptr;
        if (in.route(text)) free(text);
        break;
    }
    case 4: {
        datum d;
        in.route(d);
        free(d.dptr);
        break;
    }
    case 5: {
        Vector<int> v;
        v.route(in);
        break;
    }
    case 6: {
        Vector<string> v;
        v.route(in);
        break;
    }
    case 7: {
        Vector<Vector<string>> v;
        in.route(v);
        break;
    }
    case 8: {
        Vector<string> v;
        v.route_size(in);
        break;
    }
    case 9: {
        long t;
        in.route32(t);
        break;
    }
    case 10: {
        // The path does not exist, so the removal after a failure is a no-op.
        NetFile file("/nonexistent/qv-fuzz-file", devNull(), in);
        file.receive();
        break;
    }
    default:
        in.skiprecord();
        break;
    }
}

}  // namespace

// Failed transfers log; millions of them would only slow the run down.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Printer::setDefPrinter(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t reads = data[0] % 32;
    if (size < 1 + reads) return 0;
    const uint8_t* script = data + 1;
    datum bytes;
    bytes.dptr = const_cast<char*>(reinterpret_cast<const char*>(data + 1 + reads));
    bytes.dsize = (int)(size - 1 - reads);
    {
        QvStream in(&bytes, XDR_DECODE);
        for (size_t i = 0; i < reads; i++) readOne(in, script[i]);
    }
    return 0;
}
