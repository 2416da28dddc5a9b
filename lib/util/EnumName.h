// enumName: the printed name of an enumerator, from the table of names its
// class keeps (indexed by value), or "UNKNOWN" for a value outside the
// table: a peer or a store may hold any integer. No state, no lock.
#ifndef QV_UTIL_ENUM_NAME_H
#define QV_UTIL_ENUM_NAME_H

#include <cstddef>

template <size_t N>
const char* enumName(const char* const (&names)[N], int value) {
    return value >= 0 && (size_t)value < N ? names[value] : "UNKNOWN";
}

#endif
