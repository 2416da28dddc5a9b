// How the spool stores turn objects into record payloads and back: one XDR
// record on a memory stream with the store's route word, always at this
// release's protocol version (a store is read back by this release, whatever
// peer the calling thread serves). No lock is taken on the object itself;
// lists inside it lock their elements as their coding does.
#ifndef QV_STORE_STORE_CODING_H
#define QV_STORE_STORE_CODING_H

#include <stddef.h>

#include <string>

class Element;

// The payload of `object`; false when its coding fails.
bool encodeForStore(Element& object, int routeWord, std::string& out);

// Reads a payload. With `element` null the object its tag names is made
// (no reference taken); otherwise the payload is read into `element`, whose
// tag it must carry. False when the bytes do not decode; `element` is then
// as it was and whatever was made is freed.
bool decodeFromStore(const char* data, size_t length, int routeWord, Element*& element);

#endif
