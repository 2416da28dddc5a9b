/*
 * Collects resource usage in 64-bit counters and codes it as one array of numbers. usage and
 * accumulate widen the system's struct rusage into _usage. QvRusage64Coding turns that into an
 * array element and back, with word and setWord giving both directions the same order.
 */
#include "job/Rusage.h"

#include <cstring>

#include "JobPartCoding.h"
#include "sdo/ContextFactory.h"
#include "sdo/Elements.h"

// Words 0 to 3 are the two times, and word i from 4 up is the counter i - 4 places after
// ru_maxrss, so word 4 is ru_maxrss itself. The counters must stay adjacent long longs in this
// order, or the coding changes. An index out of range gives 0.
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

// Mirrors word index for index; an index out of range changes nothing.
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

// Wants exactly WORDS members that convert to 64 bits. They gather in a local copy first, so a bad
// member halfway leaves v as it was.
int QvRusage64Coding::insert(rusage64& v, Element* e) {
    if (e == nullptr || e->type() != QV_ArrayType) return 0;
    ArrayElement* array = static_cast<ArrayElement*>(e);
    if (array->size() != rusage64::WORDS) return 0;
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

int QvRusage64Coding::decode(rusage64& v, QvStream& stream) {
    return qv_decode_plain(stream, [](Element* e, void* m) { return insert(*static_cast<rusage64*>(m), e); }, &v);
}

Rusage::Rusage() { memset(&_usage, 0, sizeof(_usage)); }

// Clearing first makes this a replacement, where accumulate alone would add to the old figures.
void Rusage::usage(const struct rusage& ru) {
    memset(&_usage, 0, sizeof(_usage));
    accumulate(ru);
}

void Rusage::accumulate(const struct rusage& ru) {
    _usage.ru_utime.tv_sec += ru.ru_utime.tv_sec;
    _usage.ru_utime.tv_usec += ru.ru_utime.tv_usec;
    _usage.ru_stime.tv_sec += ru.ru_stime.tv_sec;
    _usage.ru_stime.tv_usec += ru.ru_stime.tv_usec;
    // Keep the microseconds below a second, as the kernel hands them out.
    _usage.ru_utime.tv_sec += _usage.ru_utime.tv_usec / 1000000;
    // For example, 700000 and 600000 microseconds sum to 1300000, which carries one second and
    // leaves 300000.
    _usage.ru_utime.tv_usec %= 1000000;
    _usage.ru_stime.tv_sec += _usage.ru_stime.tv_usec / 1000000;
    _usage.ru_stime.tv_usec %= 1000000;
    // The one figure that is a peak and not a sum: the larger value stays.
    if (ru.ru_maxrss > _usage.ru_maxrss) _usage.ru_maxrss = ru.ru_maxrss;
    _usage.ru_ixrss += ru.ru_ixrss;
    _usage.ru_idrss += ru.ru_idrss;
    _usage.ru_isrss += ru.ru_isrss;
    _usage.ru_minflt += ru.ru_minflt;
    _usage.ru_majflt += ru.ru_majflt;
    _usage.ru_nswap += ru.ru_nswap;
    _usage.ru_inblock += ru.ru_inblock;
    _usage.ru_oublock += ru.ru_oublock;
    _usage.ru_msgsnd += ru.ru_msgsnd;
    _usage.ru_msgrcv += ru.ru_msgrcv;
    _usage.ru_nsignals += ru.ru_nsignals;
    _usage.ru_nvcsw += ru.ru_nvcsw;
    _usage.ru_nivcsw += ru.ru_nivcsw;
}

int Rusage::encode(QvStream& stream) { return encodeJobPart(*this, stream, __PRETTY_FUNCTION__); }
int Rusage::routeFastPath(QvStream& stream) { return routeJobPartFast(*this, stream); }

QV_FIELD_TABLE_BEGIN(Rusage)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(Rusage, name, member, coding)
#include "sdo/fields/RusageFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(Rusage, nullptr)
