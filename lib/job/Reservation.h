// Reservation: machines set aside for a user over a span of time. Counted
// (the reservation tree and the store hold references; the last rel_ref
// deletes it). Its lock, "Lock for Reservation %s", guards the fields that
// change while it is shared (the actual end time).
#ifndef QV_JOB_RESERVATION_H
#define QV_JOB_RESERVATION_H

#include <ctime>

#include "job/JobCodings.h"
#include "sdo/ClassFactory.h"
#include "util/String.h"

class Reservation : public Context, public QvAllocatorSlot<Reservation> {
public:
    // Empty id and owner, every time and number 0.
    Reservation();
    ~Reservation() override;

    int sub_type() const override { return QV_ReservationType; }

    const string& id() const { return _id; }
    void id(const string& v) { _id = v; }
    const string& owner() const { return _owner; }
    void owner(const string& v) { _owner = v; }
    const string& group() const { return _group; }
    void group(const string& v) { _group = v; }
    int state() const { return _state; }
    void state(int v) { _state = v; }
    time_t startTime() const { return _start_time; }
    void startTime(time_t t) { _start_time = t; }
    int duration() const { return _duration; }
    void duration(int seconds) { _duration = seconds; }

    // Stores the actual end time under the reservation's lock, taken
    // exclusively and traced with the "RES:" lock lines under D_LOCK.
    void setActualReservationEndTime(time_t t);
    time_t actualEndTime() const { return _actual_end_time; }

    // The reservation as the reservation dump prints it: "Reservation <id>",
    // then its owner, group and state, then its times, one line each; the
    // last line without a newline.
    string& to_string(string& s) override;

    Element* key() override;
    int matches(Element* key) override;
    int routeFastPath(QvStream& stream) override;

#define QV_FIELDS_FILE "sdo/fields/ReservationFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif
