/*
 * Converts between times and occurrence numbers, counted from 0, of a schedule with a fixed
 * period, and codes the schedule as an array of three integers.
 */
#include "job/RecurringSchedule.h"

#include <limits>

time_t RecurringSchedule::occurrence(long long i) const {
    if (!recurring() || i < 0) return -1;
    const long long latest = std::numeric_limits<time_t>::max();
    // Dividing the room left after start avoids overflowing in the check itself; i > 0 keeps the
    // division from being by zero.
    if (i > 0 && (long long)period > (latest - (long long)start) / i) return -1;
    return start + (time_t)(i * period);
}

time_t RecurringSchedule::nextOccurrence(time_t now) const {
    if (!recurring()) return -1;
    if (now < start) return start;
    // The occurrences that started at or before now, plus one.
    return occurrence((long long)(now - start) / period + 1);
}

long long RecurringSchedule::indexAtTime(time_t t) const {
    if (!recurring() || t < start) return -1;
    return (long long)(t - start) / period;
}

Element* RecurringScheduleCoding::fetch(const RecurringSchedule& v) {
    ArrayElement* array = static_cast<ArrayElement*>(Element::allocate_array());
    array->insert(Element::allocate_int64(v.start));
    array->insert(Element::allocate_int64(v.period));
    array->insert(Element::allocate_int64(v.end));
    return array;
}

int RecurringScheduleCoding::insert(RecurringSchedule& v, Element* e) {
    Vector<Element*> members;
    if (e == nullptr || e->type() != QV_ArrayType || !e->to_vector(members) || members.size() != 3)
        return 0;
    // All three are converted before v is touched, so a bad member leaves v unchanged.
    long long values[3];
    for (int i = 0; i < 3; i++)
        if (!members[i]->to_int64(values[i])) return 0;
    v.start = (time_t)values[0];
    v.period = (time_t)values[1];
    v.end = (time_t)values[2];
    return 1;
}

int RecurringScheduleCoding::decode(RecurringSchedule& v, QvStream& stream) {
    return qv_decode_plain(
        stream, [](Element* e, void* m) { return insert(*static_cast<RecurringSchedule*>(m), e); }, &v);
}
