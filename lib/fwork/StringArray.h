// A string array on a stream: its count (XDR int), then each string in the
// stream's string coding. Decoding refuses a negative count, and each
// string is charged to the stream's decode budget as it is read, so the
// count alone never makes the receiver allocate.
#ifndef QV_FWORK_STRING_ARRAY_H
#define QV_FWORK_STRING_ARRAY_H

#include <vector>

#include "util/String.h"

class NetStream;

// Writes `strings` or reads them (replacing what `strings` held) by the
// stream's direction. 1 on success; 0 with `strings` emptied on a failed
// read.
int xdr_stringarray(NetStream& stream, std::vector<string>& strings);

#endif
