/*
 * Keeps resource usage as 64-bit figures, sums it, and codes it as an array of integers. The
 * coding sees a usage as numbered words: word and setWord map the numbers to members, and fetch,
 * put, insert and decode share that numbering, so what one writes another can read. A struct
 * rusage from the system is widened first and then goes through the same add as usage that is
 * already wide.
 */
#include "job/Rusage.h"

#include <cstring>

#include "sdo/ContextFactory.h"
#include "sdo/Elements.h"

// Words 0 to 3 are the user and system times; word 4 is ru_maxrss and the rest follow it in member
// order, so reordering the counters would change the coded form. An index outside 0 to WORDS - 1
// gives 0.
long long rusage64::word(int i) const {
    switch (i) {
    case 0: return ru_utime.tv_sec;
    case 1: return ru_utime.tv_usec;
    case 2: return ru_stime.tv_sec;
    case 3: return ru_stime.tv_usec;
    default: break;
    }
    const long long* counts = &ru_maxrss;
    return i >= 4 && i < WORDS ? counts[i - 4] : 0;
}

// Must keep the same numbering as word, since add reads with one and stores with the other. An
// index out of range is ignored.
void rusage64::setWord(int i, long long value) {
    switch (i) {
    case 0: ru_utime.tv_sec = value; return;
    case 1: ru_utime.tv_usec = value; return;
    case 2: ru_stime.tv_sec = value; return;
    case 3: ru_stime.tv_usec = value; return;
    default: break;
    }
    long long* counts = &ru_maxrss;
    if (i >= 4 && i < WORDS) counts[i - 4] = value;
}

Element* QvRusage64Coding::fetch(const rusage64& v) {
    ArrayElement* array = static_cast<ArrayElement*>(Element::allocate_array());
    for (int i = 0; i < rusage64::WORDS; i++) array->insert(Element::allocate_int64(v.word(i)));
    return array;
}

int QvRusage64Coding::put(const rusage64& v, QvStream& stream) {
    if (!qv_put_array(stream, rusage64::WORDS)) return 0;
    for (int i = 0; i < rusage64::WORDS; i++)
        if (!qv_put_int64(stream, v.word(i))) return 0;
    return 1;
}

int QvRusage64Coding::insert(rusage64& v, Element* e) {
    if (e == nullptr || e->type() != QV_ArrayType) return 0;
    ArrayElement* array = static_cast<ArrayElement*>(e);
    if (array->size() != rusage64::WORDS) return 0;
    // Filled aside, so that a member that is missing or not an integer leaves v as it was.
    rusage64 read;
    for (int i = 0; i < rusage64::WORDS; i++) {
        long long value;
        Element* member = array->at(i);
        if (member == nullptr || !member->to_int64(value)) return 0;
        read.setWord(i, value);
    }
    v = read;
    return 1;
}

namespace {

// The words of a usage array read so far, aside until all have come.
struct UsageWords {
    rusage64 usage;
    int count = 0;
};

// A member as insert takes it: an integer or 64-bit element.
int readWord(QvStream& stream, int tag, void* items) {
    UsageWords& words = *static_cast<UsageWords*>(items);
    long long value;
    // The count is tested first, so an array that is too long fails here instead of having its
    // surplus silently dropped by setWord.
    if (words.count >= rusage64::WORDS || qv_read_integer(stream, tag, value) != 1) return 0;
    words.usage.setWord(words.count++, value);
    return 1;
}

int readUsage(QvStream& stream, int tag, void* member) {
    UsageWords words;
    int read = qv_read_array(stream, tag, readWord, &words);
    if (read != 1) return read;
    // An array that ends early is read without error, so its length is checked here, before the
    // member is touched.
    if (words.count != rusage64::WORDS) return 0;
    *static_cast<rusage64*>(member) = words.usage;
    return 1;
}

}  // namespace

int QvRusage64Coding::decode(rusage64& v, QvStream& stream) {
    return qv_decode_plain(stream, readUsage,
                           [](Element* e, void* m) { return insert(*static_cast<rusage64*>(m), e); }, &v);
}

Rusage::Rusage() { memset(&_usage, 0, sizeof(_usage)); }

void Rusage::usage(const struct rusage& ru) {
    // Cleared first, so the new figures replace the old ones instead of adding to them.
    memset(&_usage, 0, sizeof(_usage));
    accumulate(ru);
}

namespace {

rusage64 widen(const struct rusage& ru) {
    rusage64 w;
    w.ru_utime.tv_sec = ru.ru_utime.tv_sec;
    w.ru_utime.tv_usec = ru.ru_utime.tv_usec;
    w.ru_stime.tv_sec = ru.ru_stime.tv_sec;
    w.ru_stime.tv_usec = ru.ru_stime.tv_usec;
    w.ru_maxrss = ru.ru_maxrss;
    w.ru_ixrss = ru.ru_ixrss;
    w.ru_idrss = ru.ru_idrss;
    w.ru_isrss = ru.ru_isrss;
    w.ru_minflt = ru.ru_minflt;
    w.ru_majflt = ru.ru_majflt;
    w.ru_nswap = ru.ru_nswap;
    w.ru_inblock = ru.ru_inblock;
    w.ru_oublock = ru.ru_oublock;
    w.ru_msgsnd = ru.ru_msgsnd;
    w.ru_msgrcv = ru.ru_msgrcv;
    w.ru_nsignals = ru.ru_nsignals;
    w.ru_nvcsw = ru.ru_nvcsw;
    w.ru_nivcsw = ru.ru_nivcsw;
    return w;
}

// Times and counts summed, the largest resident size kept.
void add(rusage64& into, const rusage64& more) {
    for (int i = 0; i < rusage64::WORDS; i++) {
        // A peak is not a sum: 300 and 500 must give 500, not 800.
        if (i == 4) continue;  // ru_maxrss
        into.setWord(i, into.word(i) + more.word(i));
    }
    if (more.ru_maxrss > into.ru_maxrss) into.ru_maxrss = more.ru_maxrss;
    // Keep the microseconds below a second, as the kernel hands them out.
    into.ru_utime.tv_sec += into.ru_utime.tv_usec / 1000000;
    // The remainder is taken only after the whole seconds have been carried: 700000 + 600000 gives
    // 1300000, hence one second more and 300000 left.
    into.ru_utime.tv_usec %= 1000000;
    into.ru_stime.tv_sec += into.ru_stime.tv_usec / 1000000;
    into.ru_stime.tv_usec %= 1000000;
}

}  // namespace

void Rusage::accumulate(const struct rusage& ru) { add(_usage, widen(ru)); }

void Rusage::accumUsage(const Rusage& other) { add(_usage, other._usage); }

void Rusage::copyFrom(const Rusage& other) {
    _usage = other._usage;
    _value = other._value;
}

int Rusage::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

#define QV_FIELDS_CLASS Rusage
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/RusageFields.h"
#include "sdo/FieldTableDefinition.h"
