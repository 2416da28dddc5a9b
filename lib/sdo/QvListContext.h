// QvListContext: what the object lists and sets that travel as a Context
// (util/ContextList.h, util/AttributedSetX.h) share on a stream: the refresh
// mode a sender puts before the items, and the key, integer and end-text
// elements around them. No state and no lock of its own: the list's holder
// guards it.
#ifndef QV_SDO_QV_LIST_CONTEXT_H
#define QV_SDO_QV_LIST_CONTEXT_H

#include "sdo/Context.h"

class QvStream;

class QvListContext : public Context {
public:
    // Decoding: the refresh mode a list's entries set applies to its own
    // items only; the stream's mode is put back when the list ends, so an
    // enclosing list goes on with the mode it read.
    int route(QvStream& stream) override;

    // The compact coding: encodeFastPath or decodeFastPath by the stream's
    // direction; 0 on a stream that does neither.
    int routeFastPath(QvStream& stream) override;
    virtual int encodeFastPath(QvStream& stream) = 0;
    virtual int decodeFastPath(QvStream& stream) = 0;

    // Lets every item go.
    virtual void clearList() = 0;

protected:
    // Reads the value of the refresh-mode entry: one element, which must be
    // an integer. 1 on success, after applyRefreshRoute.
    int decodeRefreshRoute(QvStream& stream);
    // Reads one element whose value converts to an int (to_int) into
    // `value`. 1 on success.
    static int readIntElement(QvStream& stream, int& value);
    // Makes `mode` the stream's refresh mode; CLEAR_LIST empties the list
    // before its items arrive.
    void applyRefreshRoute(QvStream& stream, int mode);

    // Entry `id` holding the integer `value`.
    static int routeIntEntry(QvStream& stream, int id, int value);
    // The string element that ends the item run.
    static int routeEndText(QvStream& stream, const char* text);
    // The element o.key() gives; 0 when the object has no key.
    static int routeKey(QvStream& stream, Context& o);
    // Reads the key that opens the next item: 1 with `key` set (the caller
    // frees it with Element::discard), 0 at the end of the items (the
    // string element `endText`, or nothing), -1 when the stream fails.
    static int readItemKey(QvStream& stream, const char* endText, Element*& key);
};

#endif
