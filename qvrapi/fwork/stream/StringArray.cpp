/*
 * Codes a vector of strings as a count followed by each string, in the direction set on the
 * stream's handle.
 */
#include "fwork/StringArray.h"

#include "fwork/NetStream.h"

int xdr_stringarray(NetStream& stream, std::vector<string>& strings) {
    if (stream.stream == nullptr) return 0;
    if (stream.stream->x_op == XDR_ENCODE) {
        int count = (int)strings.size();
        if (!stream.route(count)) return 0;
        for (string& s : strings)
            if (!stream.route(s)) return 0;
        return 1;
    }
    // Any other direction, such as XDR_FREE, succeeds and leaves the vector alone.
    if (stream.stream->x_op != XDR_DECODE) return 1;
    strings.clear();
    int count = 0;
    if (!stream.route(count) || count < 0) return 0;
    // Strings are added as they arrive, so a count of 1000000 reserves nothing.
    for (int i = 0; i < count; i++) {
        string s;
        if (!stream.route(s)) {
            strings.clear();
            return 0;
        }
        strings.push_back(s);
    }
    return 1;
}
