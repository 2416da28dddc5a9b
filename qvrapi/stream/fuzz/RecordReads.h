// One read of the fuzz targets' record readers, chosen by a script byte: an
// int, a hyper, a string, a text, a datum, vectors (sized or not), a 32-bit
// time, a file transfer, or a skip to the next record. Shared by the record
// reader's target and the transaction header's, which reads bodies with it.
#ifndef QV_STREAM_FUZZ_RECORD_READS_H
#define QV_STREAM_FUZZ_RECORD_READS_H

#include <fcntl.h>

#include <cstdint>
#include <cstdlib>

#include "fwork/FileDesc.h"
#include "fwork/NetFile.h"
#include "fwork/QvStream.h"
#include "util/Vector.h"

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


}  // namespace fuzzreads

#endif
