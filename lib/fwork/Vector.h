// A SimpleVector that codes itself on a stream: the int count, the int
// increment, then the elements in index order. Ownership as SimpleVector.
#ifndef QV_FWORK_VECTOR_H
#define QV_FWORK_VECTOR_H

#include <cstddef>
#include <memory>
#include <utility>

#include "fwork/QvStream.h"
#include "util/SimpleVector.h"

namespace qv_vector_detail {
// An element is coded with the stream's routine for its type; a type the
// stream cannot code makes the vector fail (0) rather than pass for coded.
template <class Stream, class T>
auto routeElement(Stream& stream, T& element, int) -> decltype(stream.route(element)) {
    return stream.route(element);
}
template <class Stream, class T>
int routeElement(Stream&, T&, long) {
    return 0;
}
}  // namespace qv_vector_detail

template <class T>
class Vector : public SimpleVector<T> {
public:
    // The defaults are what the daemons use, and let a Vector be an element
    // of another vector.
    Vector(int initial = 0, int increment = 5) : SimpleVector<T>(initial, increment) {}

    // Codes the vector in the stream's direction: 1 on success, 0 on the
    // first failure or a negative count. The count read from a peer does
    // not size any allocation: the elements are stored as they arrive, and
    // once all have, the vector holds exactly `count` slots. After a failed
    // decode the vector holds the elements read before the failure (a
    // negative count is kept in `count`, which then reads as empty).
    virtual int route(QvStream& stream) {
        if (stream.op() == XDR_DECODE) return decode(stream);
        int n = this->count;
        if (!stream.route(n)) return 0;
        if (n < 0) return 0;
        if (!stream.route(this->increment)) return 0;
        for (int i = 0; i < n; i++) {
            if (i >= this->max) return 0;
            if (!qv_vector_detail::routeElement(stream, this->rep[i], 0)) return 0;
        }
        return 1;
    }

    // The count and the increment only, for callers that code the elements
    // themselves. When decoding, the elements are replaced by `count` new
    // default elements; since the caller then fills them, the count is
    // taken only while those slots stay within ROUTE_SIZE_BYTES (0 above).
    // Returns the result of coding the increment, 0 after an earlier
    // failure.
    int route_size(QvStream& stream) {
        bool decoding = stream.op() == XDR_DECODE;
        int n = decoding ? 0 : this->count;
        if (!stream.route(n)) return 0;
        if (n < 0) {
            if (decoding) this->count = n;
            return 0;
        }
        if (decoding) {
            if (n > 0) {
                if ((size_t)n > ROUTE_SIZE_BYTES / sizeof(T)) return 0;
                this->clear();
                this->rep = new T[n]();
                this->max = n;
            } else {
                this->max = 0;  // the old storage stays until the next growth
            }
            this->count = n;
        }
        return stream.route(this->increment);
    }

    enum : size_t { ROUTE_SIZE_BYTES = 16 * 1024 * 1024 };

private:
    int decode(QvStream& stream) {
        int n;
        if (!stream.route(n)) return 0;
        if (n < 0) {
            this->count = n;
            return 0;
        }
        if (n == 0) {
            // As a vector read empty: no slots, the old storage kept until
            // the next growing access replaces it.
            this->max = 0;
            this->count = 0;
            return stream.route(this->increment) ? 1 : 0;
        }
        this->clear();
        if (!stream.route(this->increment)) return 0;
        // Slots double as elements arrive, from a small start.
        int capacity = n < 16 ? n : 16;
        std::unique_ptr<T[]> slots(new T[capacity]());
        int got = 0;
        bool ok = true;
        while (got < n) {
            if (got == capacity) {
                int larger = capacity > n / 2 ? n : capacity * 2;
                std::unique_ptr<T[]> bigger(new T[larger]());
                for (int i = 0; i < got; i++) bigger[i] = std::move(slots[i]);
                slots = std::move(bigger);
                capacity = larger;
            }
            if (!qv_vector_detail::routeElement(stream, slots[got], 0)) {
                ok = false;
                break;
            }
            got++;
        }
        this->rep = slots.release();
        this->max = capacity;
        this->count = got;
        return ok ? 1 : 0;
    }
};

#endif
