/*
 * Holds a reservation's data, writes it as a history line or display text, and routes it through a
 * stream using its field table. One context lock covers the changes made here: the setters take it
 * for writing, while getHistory and routeShared take it for reading.
 */
#include "job/Reservation.h"

#include <cstdio>

#include "thread/LockTrace.h"
#include "util/Dprintf.h"
#include "util/TextFunctions.h"

Reservation::Reservation() { _occurrence_index = -1; }

Reservation::~Reservation() {}

void Reservation::setFirstOccurrence(Reservation* occurrence) {
    Lock();
    _first_occurrence.set(occurrence, "Reservation::setFirstOccurrence");
    UnLock();
}

void Reservation::Lock() {
    char name[128];
    snprintf(name, sizeof(name), "Lock for Reservation %s", _id.c_str());
    SEM_WRITE_LOCK(context_lock, name);
}

void Reservation::UnLock() {
    char name[128];
    snprintf(name, sizeof(name), "Lock for Reservation %s", _id.c_str());
    SEM_UNLOCK(context_lock, name);
}

bool Reservation::occurrenceCanceled(int index) {
    for (int i = 0; i < _canceled_occurrences.size(); i++)
        if (_canceled_occurrences[i] == index) return true;
    return false;
}

// Reads the number after the last dot: "host.12.3" gives 3, while "host", "host." and "host.3a"
// give -1.
int Reservation::cut_occurrence_id(const string& id) {
    int dot = id.rfind('.');
    if (dot < 0 || dot + 1 >= id.length()) return -1;
    long index = 0;
    for (int i = dot + 1; i < id.length(); i++) {
        char c = id[i];
        if (c < '0' || c > '9') return -1;
        index = index * 10 + (c - '0');
        // Testing after each digit stops the number as soon as it leaves the int range, so
        // 2147483648 gives -1 however many digits follow.
        if (index > 0x7fffffff) return -1;
    }
    return (int)index;
}

namespace {

// A text field of a history line: one word, so that the line keeps its
// eight fields and a record stays one line.
string historyWord(const string& value) {
    // An empty field would leave two spaces in a row and shift the later fields for a reader that
    // splits on blanks.
    if (value.empty()) return string("_");
    string word;
    for (int i = 0; i < value.length(); i++) {
        // As a signed char, a byte of 0x80 or above would be negative and pass for a control
        // character; unsigned, it is kept. "a b" becomes "a_b".
        unsigned char c = (unsigned char)value[i];
        word += (c <= ' ' || c == 0x7f) ? '_' : value[i];
    }
    return word;
}

}  // namespace

string& Reservation::getHistory(string& text, int occurrence) {
    char name[128];
    snprintf(name, sizeof(name), "Lock for Reservation %s", _id.c_str());
    SEM_READ_LOCK(context_lock, name);
    // Copied under the read lock because setActualReservationEndTime changes it under the write
    // lock; the formatting then runs with the lock released.
    time_t actual_end = _actual_end_time;
    SEM_UNLOCK(context_lock, name);
    text.sprintf("%s %d %s %s %d %lld %d %lld\n", historyWord(_id).c_str(), occurrence,
                 historyWord(_owner).c_str(), historyWord(_group).c_str(), _state,
                 (long long)_start_time, _duration, (long long)actual_end);
    return text;
}

int Reservation::routeShared(QvStream& stream) {
    char name[128];
    snprintf(name, sizeof(name), "Lock for Reservation %s", _id.c_str());
    SEM_READ_LOCK(context_lock, name);
    // The result is kept so that the lock is released on success and on failure alike. The read
    // lock spans the whole coding, so a writer cannot change the fields halfway through.
    int ok = route(stream);
    SEM_UNLOCK(context_lock, name);
    return ok;
}

void Reservation::setActualReservationEndTime(time_t t) {
    static const char* const fn = "void Reservation::setActualReservationEndTime(time_t)";
    char name[128];
    snprintf(name, sizeof(name), "Lock for Reservation %s", _id.c_str());
    if (dprintf_enabled(D_LOCK))
        dprintfx(D_LOCK, "RES: %s: Attempting to lock Reservation %s for write, value = %d\n", fn,
                 _id.c_str(), context_lock.value());
    if (dprintf_enabled(D_LOCKLOG)) loglock(&context_lock, LOCK_REQUEST, 1, fn, 324, name);
    // The request is logged before this call and the hold after it, so a thread stuck here shows a
    // request with no hold.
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

// A null key or one that is not a string matches nothing, rather than being converted to text.
int Reservation::matches(Element* key) {
    if (key == nullptr || key->sub_type() != QV_StringType) return 0;
    string text;
    return strcmpx(key->to_string(text).c_str(), _id.c_str()) == 0;
}

int Reservation::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

// The three macros are the input of the included definition, so they must stand before it. The
// null base means that no parent table is named.
#define QV_FIELDS_CLASS Reservation
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/ReservationFields.h"
#include "sdo/FieldTableDefinition.h"
