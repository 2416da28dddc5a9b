// The codings of the framework's routable containers.
#include "fwork/QvStream.h"
#include "util/RoutableContainer.h"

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
