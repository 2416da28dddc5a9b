// Inside the object model's coding: the nesting bound and the readers that
// work on a type tag already read. Used by the element and context codings
// only; one thread codes a stream at a time, so the depth is per thread.
#ifndef QV_SDO_ELEMENT_CODING_H
#define QV_SDO_ELEMENT_CODING_H

#include "sdo/Element.h"

class QvStream;

namespace qv_sdo {

// The element levels being read on this thread. Initial-exec, as the fetch
// hint: changed twice per element read.
extern thread_local int nestingDepth __attribute__((tls_model("initial-exec")));

// Counts the element levels being read on this thread; a level beyond
// Element::MAX_NESTING fails, so a hostile stream cannot exhaust the stack.
class NestingGuard {
public:
    NestingGuard() : within(++nestingDepth <= Element::MAX_NESTING) {}
    ~NestingGuard() { --nestingDepth; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
    bool ok() const { return within; }

private:
    bool within;
};

// The tags of plain values; every other tag is an object.
inline bool isPlainType(int tag) {
    return tag == QV_IntegerType || tag == QV_Int64Type || tag == QV_FloatType ||
           tag == QV_StringType || tag == QV_ArrayType;
}
// A new, empty plain element of `tag`; null for an object tag.
Element* makePlain(int tag);
// Reads the value of an element whose tag was just read (see
// Element::route_decode for `element`).
int decodeTagged(QvStream& stream, int tag, Element*& element);
// Reads and drops the value of an element whose tag was just read.
int skipTagged(QvStream& stream, int tag);
// The end text of an entry whose value is a run of elements (the items of
// a list or a set), null for an entry holding one element.
const char* runEnd(int id);
// Reads and drops the value of entry `id`.
int skipEntry(QvStream& stream, int id);
// Reads and drops the entries of an object up to its end id.
int skipEntries(QvStream& stream);

}  // namespace qv_sdo

#endif
