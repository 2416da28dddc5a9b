// Reservation: machines set aside for a user over a span of time. Counted
// (the reservation tree and the store hold references; the last rel_ref
// deletes it). Its lock, "Lock for Reservation %s", guards the fields that
// change while it is shared (the actual end time). The history members
// (the occurrences to record, the current occurrence) belong to the thread
// that ends the reservation and appends it to the history file.
#ifndef QV_JOB_RESERVATION_H
#define QV_JOB_RESERVATION_H

#include <ctime>
#include <vector>

#include "job/JobCodings.h"
#include "job/RecurringSchedule.h"
#include "sdo/ClassFactory.h"
#include "util/String.h"

class Reservation : public Context, public QvAllocatorSlot<Reservation> {
public:
    // Empty id and owner, every time and number 0, the occurrence index -1
    // (the whole reservation).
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
    int number() const { return _number; }
    void number(int n) { _number = n; }
    int updateCount() const { return _update_count; }
    void updateCount(int n) { _update_count = n; }
    // -1 for the reservation as a whole, else the occurrence it stands for.
    int occurrenceIndex() const { return _occurrence_index; }
    void occurrenceIndex(int i) { _occurrence_index = i; }
    Vector<int>& canceledOccurrences() { return _canceled_occurrences; }
    Vector<int>& occurrencesToCancel() { return _occurrences_to_cancel; }
    bool occurrenceCanceled(int index);

    // When the occurrences of a recurring reservation start (all -1 for a
    // one-time reservation).
    const RecurringSchedule& schedule() const { return _schedule; }
    void schedule(const RecurringSchedule& s) { _schedule = s; }

    // Stores the actual end time under the reservation's lock, taken
    // exclusively and traced with the "RES:" lock lines under D_LOCK.
    void setActualReservationEndTime(time_t t);
    time_t actualEndTime() const { return _actual_end_time; }

    // The reservation as the reservation dump prints it: "Reservation <id>",
    // then its owner, group and state, then its times, one line each; the
    // last line without a newline.
    string& to_string(string& s) override;

    // ---- the reservation history file's records ----
    // The occurrence numbers to record at the next append to the history
    // file, in order: -1 for a single reservation as a whole, an
    // occurrence's index for a recurring one.
    std::vector<int>& occurrencesToRecord() { return _occurrences_to_record; }
    // The current occurrence of a recurring reservation (its id is this
    // reservation's id, a dot and the occurrence index); null for a single
    // reservation. The reservation holds a reference on it.
    Reservation* firstOccurrence() const { return _first_occurrence.get(); }
    // Takes a reference on `occurrence` (may be null) and releases the one
    // held before, under the reservation's lock.
    void setFirstOccurrence(Reservation* occurrence);
    // The occurrence index an id carries: the decimal digits after its last
    // dot; -1 when it ends otherwise.
    static int cut_occurrence_id(const string& id);
    // Sets `text` to the history record of `occurrence`: one line of eight
    // fields separated by blanks (id, occurrence, owner, group, state, start
    // time, duration, actual end time; times in seconds since the epoch),
    // a blank or control character inside a text written as '_'. Answers
    // `text`.
    string& getHistory(string& text, int occurrence);

    // Codes the reservation on `stream` under its lock, shared.
    int routeShared(QvStream& stream);
    // The reservation's lock, exclusive, for changes to a reservation that
    // others may code meanwhile (not around setActualReservationEndTime or
    // setFirstOccurrence, which take it themselves).
    void Lock();
    void UnLock();

    Element* key() override;
    int matches(Element* key) override;
    int routeFastPath(QvStream& stream) override;

#define QV_FIELDS_FILE "sdo/fields/ReservationFields.h"
#include "sdo/FieldTableDeclaration.h"

private:
    std::vector<int> _occurrences_to_record;
};

#endif
