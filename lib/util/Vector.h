// A SimpleVector that codes itself on a stream: the int count, the int
// increment, then the elements in index order. Ownership as SimpleVector.
#ifndef QV_UTIL_VECTOR_H
#define QV_UTIL_VECTOR_H

#include "util/SimpleVector.h"

template <class T>
class Vector : public SimpleVector<T> {
public:
    // The defaults are what the daemons use, and let a Vector be an element
    // of another vector.
    Vector(int initial = 0, int increment = 5) : SimpleVector<T>(initial, increment) {}

    // Stream coding seam: the XDR coding of `route` and its first half,
    // `route_size` (count and increment), are written with QvStream. Until
    // then a Vector refuses to code (0) rather than pass for coded.
    // When decoding, the count comes from a peer: it must not size the
    // allocation; the vector grows as elements arrive.
    virtual int route(QvStream&) { return 0; }
};

#endif
