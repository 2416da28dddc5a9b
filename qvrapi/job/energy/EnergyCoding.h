// The codings the energy values share on a stream: a double as the XDR
// double (its IEEE bits, high word first), and a table of rows after its
// count.
#ifndef QV_JOB_ENERGY_CODING_H
#define QV_JOB_ENERGY_CODING_H

#include <cstring>
#include <vector>

#include "fwork/NetStream.h"

namespace energy_coding {

inline int routeDouble(NetStream& stream, double& value) {
    unsigned long long bits;
    std::memcpy(&bits, &value, sizeof bits);
    if (!stream.route(bits)) return 0;
    std::memcpy(&value, &bits, sizeof bits);
    return 1;
}

// The count of `rows`, then each row by `routeRow`. Decoding replaces the
// rows only once all are read; a negative count fails.
template <class Row, class RouteRow>
int routeRows(NetStream& stream, std::vector<Row>& rows, RouteRow routeRow) {
    int count = (int)rows.size();
    if (!stream.route(count)) return 0;
    if (stream.op() != XDR_DECODE) {
        for (Row& r : rows)
            if (!routeRow(stream, r)) return 0;
        return 1;
    }
    if (count < 0) return 0;
    // Grown as rows arrive: a count the stream does not back fails at its
    // end, not at an allocation.
    std::vector<Row> read;
    for (int i = 0; i < count; i++) {
        Row r{};
        if (!routeRow(stream, r)) return 0;
        read.push_back(r);
    }
    rows.swap(read);
    return 1;
}

}  // namespace energy_coding

#endif
