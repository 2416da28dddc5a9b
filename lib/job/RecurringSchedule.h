// When a recurring reservation's occurrences start: the first at `start`,
// then one every `period` seconds, none after `end`. -1 stands for none:
// no start or no period makes a one-time reservation, no end a schedule
// without a last occurrence. A value type, copied with its reservation and
// guarded by whatever guards that.
#ifndef QV_JOB_RECURRING_SCHEDULE_H
#define QV_JOB_RECURRING_SCHEDULE_H

#include <ctime>

#include "sdo/FieldTable.h"

struct RecurringSchedule {
    time_t start = -1;
    time_t period = -1;
    time_t end = -1;

    bool recurring() const { return start >= 0 && period > 0; }

    // The start of occurrence i: start + i * period; -1 for a one-time
    // schedule, a negative i or a time past what time_t holds.
    time_t occurrence(long long i) const;

    // The start of the first occurrence strictly after `now` (the first
    // occurrence itself when `now` is before it); -1 for a one-time
    // schedule. The end is not looked at: see withinEnd.
    time_t nextOccurrence(time_t now) const;

    // The index of the occurrence that started at or last before `t`; -1
    // for a one-time schedule or a time before the first occurrence. So
    // indexAtTime(occurrence(i)) is i, and an occurrence id's index
    // (Reservation::cut_occurrence_id) names the occurrence starting at
    // occurrence(index).
    long long indexAtTime(time_t t) const;

    // Whether an occurrence starting at `t` (not -1) lies within the end.
    bool withinEnd(time_t t) const { return t >= 0 && (end < 0 || t <= end); }
};

// The field of a reservation: an array of three 64-bit integers (start,
// period, end). Insert takes only an array of exactly three integers.
struct RecurringScheduleCoding {
    typedef RecurringSchedule value_type;
    static Element* fetch(const RecurringSchedule& v);
    static int insert(RecurringSchedule& v, Element* e);
    static int decode(RecurringSchedule& v, QvStream& stream);
};

#endif
