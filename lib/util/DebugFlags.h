// The debug-flag bits of the system's logs, their names in the settings, and
// the parser that turns a settings text into a mask. The table below is the
// only place a flag's bit and name are written down.
#ifndef QV_UTIL_DEBUG_FLAGS_H
#define QV_UTIL_DEBUG_FLAGS_H

class string;

typedef unsigned long long DebugFlags;

// X(name, bit). D_ALWAYS is enabled in every printer whatever its mask.
// D_NOHEADER is a modifier: the message goes without the log's time header
// (pieces of one line, texts for users).
#define QV_DEBUG_FLAG_TABLE(X)              \
    X(D_ALWAYS, 0x1ULL)                     \
    X(D_NOHEADER, 0x2ULL)                   \
    X(D_THREAD, 0x10ULL)                    \
    X(D_LOCK, 0x20ULL)                      \
    X(D_STREAM, 0x40ULL)                    \
    X(D_CKPT, 0x200ULL)                     \
    X(D_ROUTE, 0x400ULL)                    \
    X(D_TREEDUMP, 0x8000ULL)                \
    X(D_MACHINE, 0x10000ULL)                \
    X(D_FULLDEBUG, 0x20000ULL)              \
    X(D_JOB, 0x100000ULL)                   \
    X(D_HIERARCHICAL, 0x200000ULL)          \
    X(D_STORE, 0x1000000ULL)                \
    X(D_HEARTBEAT, 0x2000000ULL)            \
    X(D_TOPOLOGY, 0x4000000ULL)             \
    X(D_SEVERE, 0x80000000ULL)              \
    X(D_RESERVATION, 0x100000000ULL)        \
    X(D_REFCOUNT, 0x200000000ULL)           \
    X(D_MULTICLUSTER, 0x800000000ULL)       \
    X(D_CREDENTIAL, 0x1000000000ULL)        \
    X(D_FAIRSHARE, 0x2000000000ULL)         \
    X(D_COMMAND, 0x20000000000ULL)          \
    X(D_NETWORK, 0x80000000000ULL)          \
    X(D_LOCKLOG, 0x100000000000ULL)

enum : DebugFlags {
#define QV_DEBUG_FLAG_ENUM(name, bit) name = bit,
    QV_DEBUG_FLAG_TABLE(QV_DEBUG_FLAG_ENUM)
#undef QV_DEBUG_FLAG_ENUM
    // Not a debug flag: with it, dprintfx takes a catalog set and number.
    D_CATALOG = 0x80ULL,
};

// Reads a settings text such as "D_LOCK D_FULLDEBUG 0x20000": flag names
// (any case) and numbers (decimal, or hexadecimal with 0x), separated by
// blanks, tabs or commas. The mask always holds D_ALWAYS. Returns 0 when every
// word was understood, -1 otherwise; the known words are in *mask either way
// and, when `unknown` is given, the others are appended to it, blank-separated.
int parseDebugFlags(const char* text, DebugFlags* mask, string* unknown = nullptr);

// The name of one flag bit, null when the bit has none.
const char* debugFlagName(DebugFlags bit);

#endif
