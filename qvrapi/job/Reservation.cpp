#include "job/Reservation.h"

#include <cstdio>

#include "thread/LockTrace.h"
#include "util/Dprintf.h"
#include "util/TextFunctions.h"

Reservation::Reservation() {}

Reservation::~Reservation() {}

void Reservation::setActualReservationEndTime(time_t t) {
    static const char* const fn = "void Reservation::setActualReservationEndTime(time_t)";
    char name[128];
    snprintf(name, sizeof(name), "Lock for Reservation %s", _id.c_str());
    if (dprintf_enabled(D_LOCK))
        dprintfx(D_LOCK, "RES: %s: Attempting to lock Reservation %s for write, value = %d\n", fn,
                 _id.c_str(), context_lock.value());
    if (dprintf_enabled(D_LOCKLOG)) loglock(&context_lock, LOCK_REQUEST, 1, fn, 324, name);
    context_lock.p();
    if (dprintf_enabled(D_LOCK))
        dprintfx(D_LOCK, "RES: %s: Got Reservation write lock, value = %d\n", fn, context_lock.value());
    if (dprintf_enabled(D_LOCKLOG)) loglock(&context_lock, LOCK_HOLD, 1, fn, 324, name);

    _actual_end_time = t;

    if (dprintf_enabled(D_LOCK))
        dprintfx(D_LOCK, "RES: %s: Releasing lock on Reservation %s , value = %d\n", fn, _id.c_str(),
                 context_lock.value());
    if (dprintf_enabled(D_LOCKLOG)) loglock(&context_lock, LOCK_RELEASE, 2, fn, 326, name);
    context_lock.v();
}

string& Reservation::to_string(string& s) {
    s.sprintf("Reservation %s\n  owner %s, group %s, state %d\n"
              "  start time %lld, duration %d, actual end time %lld",
              _id.c_str(), _owner.c_str(), _group.c_str(), _state, (long long)_start_time, _duration,
              (long long)_actual_end_time);
    return s;
}

Element* Reservation::key() { return Element::allocate_string(_id); }

int Reservation::matches(Element* key) {
    if (key == nullptr || key->sub_type() != QV_StringType) return 0;
    string text;
    return strcmpx(key->to_string(text).c_str(), _id.c_str()) == 0;
}

int Reservation::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

#define QV_FIELDS_CLASS Reservation
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/ReservationFields.h"
#include "sdo/FieldTableDefinition.h"
