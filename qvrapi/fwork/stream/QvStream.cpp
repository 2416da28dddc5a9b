/*
 * Codes a long as a 32-bit word, clamping instead of cutting off high bits (5000000000 goes out as
 * 2147483647), and leaves vectors to their own coding.
 */
#include "fwork/QvStream.h"

#include <climits>

#include "util/GenericVector.h"

int i64toi32(long long value) {
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return (int)value;
}

int QvStream::route(GenericVector& vector) { return vector.route(*this); }

int QvStream::route32(long& value) {
    if (stream == nullptr) return 0;
    switch (stream->x_op) {
    case XDR_ENCODE: {
        int narrow = i64toi32(value);
        return xdr_int(stream, &narrow);
    }
    case XDR_DECODE: {
        int narrow;
        bool_t rc = xdr_int(stream, &narrow);
        // A failed read leaves the caller's value unchanged.
        if (rc) value = narrow;
        return rc;
    }
    default:
        return 1;
    }
}
