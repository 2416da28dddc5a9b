// Abstract root of the vector templates, so that a stream can code any
// vector through one reference (QvStream::route(GenericVector&)).
// Holds no data; the subclass owns its storage.
#ifndef QV_UTIL_GENERIC_VECTOR_H
#define QV_UTIL_GENERIC_VECTOR_H

class QvStream;

class GenericVector {
public:
    virtual ~GenericVector() {}

    virtual int size() const = 0;
    // A plain vector has no coding of its own: nothing is written and the
    // stream carries on (1).
    virtual int route(QvStream&) { return 1; }
    // Moves this vector's storage into `target`, a vector of the same type.
    virtual void assign(GenericVector* target) = 0;
};

#endif
