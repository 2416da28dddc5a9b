// The codings of the framework's routable containers.
#include "fwork/QvStream.h"
#include "util/RoutableContainer.h"

// One body serves both directions: the count sent is size(), and a decode overwrites it with the
// peer's. Decoded strings gather in a local vector, so a failed read leaves the container as it
// was and a complete one replaces its contents.
template <>
int RoutableContainer<std::vector<string>, string>::route(QvStream& stream) {
    int count = (int)size();
    if (!stream.route(count)) return 0;
    if (stream.op() != XDR_DECODE) {
        for (string& s : *this)
            if (!stream.route(s)) return 0;
        return 1;
    }
    if (count < 0) return 0;
    std::vector<string> read;
    for (int i = 0; i < count; i++) {
        string s;
        if (!stream.route(s)) return 0;
        read.push_back(s);
    }
    swap(read);
    return 1;
}

template <>
int RoutableContainer<std::vector<std::pair<string, string>>, std::pair<string, string>>::route(
    QvStream& stream) {
    int count = (int)size();
    if (!stream.route(count)) return 0;
    if (stream.op() != XDR_DECODE) {
        for (std::pair<string, string>& p : *this)
            if (!stream.route(p.first) || !stream.route(p.second)) return 0;
        return 1;
    }
    if (count < 0) return 0;
    // Insertion can reallocate, so the position is taken from insert's result. Stepping past it
    // keeps the stream's order: a container holding x that decodes a, b ends as a, b, x.
    iterator at = begin();
    for (int i = 0; i < count; i++) {
        std::pair<string, string> p;
        if (!stream.route(p.first) || !stream.route(p.second)) return 0;
        at = insert(at, p) + 1;
    }
    return 1;
}
