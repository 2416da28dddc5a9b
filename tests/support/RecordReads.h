// One read of the fuzz targets' record readers, chosen by a script byte: an
// int, a hyper, a string, a text, a datum, vectors (sized or not), a 32-bit
// time, a file transfer, or a skip to the next record. Shared by the record
// reader's target and the transaction header's, which reads bodies with it,
// with the split of their input into a script and the bytes a peer sends.
#ifndef QV_STREAM_FUZZ_RECORD_READS_H
#define QV_STREAM_FUZZ_RECORD_READS_H

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fwork/FileDesc.h"
#include "fwork/NetFile.h"
#include "fwork/QvStream.h"
#include "fwork/Vector.h"

namespace fuzzreads {

inline FileDesc* devNull() {
    static FileDesc* sink = FileDesc::open("/dev/null", O_WRONLY);
    return sink;
}

inline void readOne(QvStream& in, uint8_t what) {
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


// The fuzzer's input as the targets read it: the first byte, modulo `most`,
// counts the script bytes after it (one a read), the rest are the bytes of
// the stream. valid() is false for an input shorter than its script. The
// bytes are the fuzzer's: nothing is copied.
struct ReadScript {
    ReadScript(const uint8_t* data, size_t size, size_t most)
        : script(data + 1), reads(size < 1 ? 0 : data[0] % most), ok(size >= 1 && size >= 1 + reads) {
        bytes.dptr = ok ? const_cast<char*>(reinterpret_cast<const char*>(data + 1 + reads)) : nullptr;
        bytes.dsize = ok ? (int)(size - 1 - reads) : 0;
    }
    bool valid() const { return ok; }

    const uint8_t* script;
    size_t reads;
    datum bytes;

private:
    bool ok;
};

}  // namespace fuzzreads

#endif
