// A count of bytes as the listings print sizes: in its largest unit of
// 1024.
#ifndef QV_UTIL_BYTE_FORMAT_H
#define QV_UTIL_BYTE_FORMAT_H

#include "util/String.h"

// Below 1024 the bytes themselves ("512 b", negative counts as they are:
// "-1 b"); else the value in its largest unit, kb up to eb, with three
// decimals: "1.500 kb", "4.000 gb".
string AbbreviatedByteFormat2(long long bytes);
// The same with the trailing zeros of the decimals dropped, and the point
// with them: "1.5 kb", "4 gb".
string AbbreviatedByteFormat3(long long bytes);

#endif
