// Standard-library containers (a vector or a map) that can be coded on a
// stream. RoutableContainer codes its elements by value; RoutablePtrContainer
// codes the objects its pointers designate and never owns them: their owner
// releases them, the container frees only its own storage.
#ifndef QV_UTIL_ROUTABLE_CONTAINER_H
#define QV_UTIL_ROUTABLE_CONTAINER_H

#include <utility>
#include <vector>

#include "util/String.h"

class QvStream;

template <class Container, class T>
class RoutableContainerBase : public Container {
public:
    using Container::Container;
    RoutableContainerBase() {}
    virtual ~RoutableContainerBase() {}

    // A container without a coding fails rather than send nothing.
    virtual int route(QvStream&) { return 0; }
};

// The codings of the two subclasses are the framework library's and are
// written with QvStream; a container without one of its own fails (the
// base's).
template <class Container, class T>
class RoutableContainer : public RoutableContainerBase<Container, T> {
public:
    using RoutableContainerBase<Container, T>::RoutableContainerBase;
    RoutableContainer() {}
    int route(QvStream& stream) override { return RoutableContainerBase<Container, T>::route(stream); }
};

// A vector of strings: the number of strings as an XDR int, then each
// string in the stream's string coding. Decoding replaces the contents only
// once every string is read; a negative count fails.
template <>
int RoutableContainer<std::vector<string>, string>::route(QvStream& stream);

// A vector of string pairs: the number of pairs as an XDR int, then each
// pair as two strings, first then second. Decoding inserts the pairs read in
// their order before the pairs the vector already holds; a negative count
// or a string that cannot be routed fails (0).
template <>
int RoutableContainer<std::vector<std::pair<string, string>>, std::pair<string, string>>::route(
    QvStream& stream);

template <class Container, class T>
class RoutablePtrContainer : public RoutableContainerBase<Container, T> {
public:
    using RoutableContainerBase<Container, T>::RoutableContainerBase;
    RoutablePtrContainer() {}
};

#endif
