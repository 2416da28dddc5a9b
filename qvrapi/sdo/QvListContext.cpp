/*
 * Reads and writes the parts of a list on a stream: the refresh mode, the item keys and the text
 * that ends the items. The mode lives on the stream while a list is decoded, and a mode of
 * CLEAR_LIST empties the list as soon as it is read.
 */
#include "sdo/QvListContext.h"

#include <cstring>

#include "ElementCoding.h"
#include "fwork/QvStream.h"
#include "sdo/Elements.h"

int QvListContext::route(QvStream& stream) {
    if (stream.op() != XDR_DECODE) return Context::route(stream);
    // A mode read inside this list must not govern what follows on the stream, so the old one is
    // put back even when the decode fails.
    NetRecordStream::refresh_t saved = stream.refreshRoute();
    int ok = Context::route(stream);
    stream.refreshRoute(saved);
    return ok;
}

int QvListContext::routeFastPath(QvStream& stream) {
    switch (stream.op()) {
    case XDR_ENCODE:
        return encodeFastPath(stream);
    case XDR_DECODE:
        return decodeFastPath(stream);
    default:
        return 0;
    }
}

int QvListContext::decodeRefreshRoute(QvStream& stream) {
    int mode = 0;
    if (!readIntElement(stream, mode)) return 0;
    applyRefreshRoute(stream, mode);
    return 1;
}

int QvListContext::readIntElement(QvStream& stream, int& value) {
    if (stream.op() != XDR_DECODE) return 0;
    qv_sdo::NestingGuard guard;
    int tag;
    if (!guard.ok() || !stream.route(tag)) return 0;
    if (tag == QV_IntegerType) return stream.route(value);  // the usual element: none is made
    Element* read = nullptr;
    if (!qv_sdo::decodeTagged(stream, tag, read) || read == nullptr) return 0;
    int isInt = read->to_int(value);
    Element::discard(read);  // a peer may send any element here, an object among them
    return isInt;
}

void QvListContext::applyRefreshRoute(QvStream& stream, int mode) {
    stream.refreshRoute(mode);
    if (mode == NetRecordStream::CLEAR_LIST) clearList();
}

int QvListContext::routeIntEntry(QvStream& stream, int id, int value) {
    IntegerElement e(value);
    return stream.route(id) && e.route(stream);
}

int QvListContext::routeEndText(QvStream& stream, const char* text) {
    if (stream.op() == XDR_ENCODE) {
        // The string element's bytes, without the element.
        int tag = QV_StringType;
        // Encoding only reads the text, so the cast does not let a literal be changed.
        char* value = const_cast<char*>(text);
        return stream.route(tag) && stream.route(value);
    }
    StringElement end(text);
    return end.route(stream);
}

int QvListContext::routeKey(QvStream& stream, Context& o) {
    Element* key = o.key();
    if (key == nullptr) return 0;
    int ok = key->route(stream);
    Element::discard(key);
    return ok;
}

// Gives 1 with a key the caller must discard, 0 at the end of the items and -1 on a failed read. A
// null element ends the items as endText does, so no item may have endText as its string key.
int QvListContext::readItemKey(QvStream& stream, const char* endText, Element*& key) {
    key = nullptr;
    if (!Element::route_decode(stream, key)) return -1;
    if (key == nullptr) return 0;
    if (key->type() == QV_StringType &&
        strcmp(static_cast<StringElement*>(key)->value.c_str(), endText) == 0) {
        Element::discard(key);
        key = nullptr;
        return 0;
    }
    return 1;
}
