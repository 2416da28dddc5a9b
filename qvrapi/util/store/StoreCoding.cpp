// Object codings of the spool stores on memory streams.
#include "StoreCoding.h"

#include "fwork/QvStream.h"
#include "sdo/Element.h"

#include <stdlib.h>
#include <string.h>

bool encodeForStore(Element& object, int routeWord, std::string& out)
{
    datum bytes;
    bool ok;
    {
        // The inner block destroys the stream before its buffer is copied and freed.
        QvStream stream(&bytes, XDR_ENCODE);
        stream.routeFlag(routeWord);
        stream.peerVersion(QV_PROTOCOL_VERSION);
        // close() runs only after route() returned 1; if either fails, out keeps its old value.
        ok = object.route(stream) == 1 && stream.close() == 1;
    }
    if (ok)
        out.assign(bytes.dptr, (size_t)bytes.dsize);
    free(bytes.dptr);
    return ok;
}

bool decodeFromStore(const char* data, size_t length, int routeWord, Element*& element)
{
    datum bytes;
    // malloc(0) may return null, which would pass for a lack of memory, so an empty payload gets
    // one byte while dsize stays 0.
    bytes.dptr = static_cast<char*>(malloc(length ? length : 1));
    if (!bytes.dptr)
        return false;
    if (length)
        memcpy(bytes.dptr, data, length);
    bytes.dsize = (int)length;
    // Decoding works on a copy of the pointer, so the caller's changes only on success.
    Element* target = element;
    bool ok;
    {
        QvStream stream(&bytes, XDR_DECODE);
        stream.routeFlag(routeWord);
        stream.peerVersion(QV_PROTOCOL_VERSION);
        ok = Element::route_decode(stream, target) == 1 && target != nullptr;
    }
    free(bytes.dptr);
    if (ok)
        element = target;
    return ok;
}
