// The 32-bit route word at the head of every transaction record: origin kind
// in bits 31-28, destination kind in bits 27-24, transaction code in 23-0.
// Pure functions on values; no state.
#ifndef QV_FWORK_ROUTE_WORD_H
#define QV_FWORK_ROUTE_WORD_H

// The word is carried as an int on the wire and in routeFlag(); the shifts
// are done unsigned so that origins of 8 and above, which set the sign bit,
// are well defined.
inline int routeWord(int origin, int destination, int code) {
    unsigned word = (unsigned)origin << 28 |
                    ((unsigned)destination << 24 & 0x0F000000u) |
                    ((unsigned)code & 0x00FFFFFFu);
    return (int)word;
}

// Bits that do not fit a field are dropped: a destination above 15 keeps its
// low four bits, a code wider than 24 bits its low 24, an origin its low four.
inline int routeOrigin(int word) { return (int)((unsigned)word >> 28); }
inline int routeDestination(int word) { return (int)((unsigned)word >> 24 & 0x0Fu); }
inline int routeCode(int word) { return (int)((unsigned)word & 0x00FFFFFFu); }

#endif
