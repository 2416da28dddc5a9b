/*
 * Encodes an element by its own route; null or decoding gives 0.
 */
#include "fwork/QvStream.h"
#include "sdo/Element.h"

int QvStream::route(Element* const& element) {
    if (op() != XDR_ENCODE || element == nullptr) return 0;
    return element->route(*this);
}
