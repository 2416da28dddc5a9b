// Rusage: the resource usage of a process or of a step on one machine, as
// it travels inside a Status. Lives by its reference count (a Status holds
// one on each of its two); its holder's lock guards the fields.
#ifndef QV_JOB_RUSAGE_H
#define QV_JOB_RUSAGE_H

#include <sys/resource.h>

#include "sdo/ClassFactory.h"
#include "sdo/FieldTable.h"

// struct rusage with every member 64 bits wide, so that usage from a peer
// of any word size fits.
struct rusage64 {
    struct timeval64 {
        long long tv_sec;
        long long tv_usec;
    };
    timeval64 ru_utime;
    timeval64 ru_stime;
    long long ru_maxrss;
    long long ru_ixrss;
    long long ru_idrss;
    long long ru_isrss;
    long long ru_minflt;
    long long ru_majflt;
    long long ru_nswap;
    long long ru_inblock;
    long long ru_oublock;
    long long ru_msgsnd;
    long long ru_msgrcv;
    long long ru_nsignals;
    long long ru_nvcsw;
    long long ru_nivcsw;

    enum { WORDS = 18 };  // the members above, in order, as 64-bit values
    long long word(int i) const;
    void setWord(int i, long long value);
};

// A rusage64 travels as an array of its 18 members as 64-bit elements.
// Insert and decode take integer members as well; decoding reads the array
// straight into the member and makes no element for it.
struct QvRusage64Coding {
    typedef rusage64 value_type;
    static Element* fetch(const rusage64& v);
    static int put(const rusage64& v, QvStream& stream);
    static int admitted(const rusage64& v, const QvRouteGate& gate) { return qv_admitted_boxed(fetch, v, gate); }
    static int insert(rusage64& v, Element* e);
    static int decode(rusage64& v, QvStream& stream);
};

class Rusage : public Context, public QvAllocatorSlot<Rusage> {
public:
    Rusage();  // zeroed usage, value 0; no reference taken

    int sub_type() const override { return QV_RusageType; }

    const rusage64& usage() const { return _usage; }
    void usage(const struct rusage& ru);
    // Adds a finished child's usage: times and counts summed, the largest
    // resident size kept.
    void accumulate(const struct rusage& ru);
    // Adds `other`'s usage the same way (a roll-up of several machines).
    void accumUsage(const Rusage& other);
    // Takes `other`'s usage and value.
    void copyFrom(const Rusage& other);

    int routeFastPath(QvStream& stream) override;

#define QV_FIELDS_FILE "sdo/fields/RusageFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif
