// Specification ids of the Reservation block. Machines set aside for a time.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarReservationORIGIN, 191000)
QV_FIELD(QV_VarReservationId, 191001, _id, QvStringCoding)
QV_FIELD(QV_VarReservationOwner, 191002, _owner, QvStringCoding)
QV_FIELD(QV_VarReservationGroup, 191003, _group, QvStringCoding)
QV_FIELD(QV_VarReservationState, 191004, _state, QvIntCoding)
QV_FIELD(QV_VarReservationStartTime, 191005, _start_time, QvTimeCoding)
QV_FIELD(QV_VarReservationDuration, 191006, _duration, QvIntCoding)
QV_FIELD(QV_VarReservationActualEndTime, 191007, _actual_end_time, QvTimeCoding)
// A recurring reservation's occurrences (RecurringSchedule); all -1 for a
// one-time reservation.
QV_FIELD(QV_VarReservationSchedule, 203002, _schedule, RecurringScheduleCoding)
// The reservation's number (from the reservation store's counter), how
// often the central manager changed it, the occurrence it stands for (-1:
// the reservation as a whole), the occurrences canceled so far and those
// to cancel next (the single value -1: all), and a recurring reservation's
// current occurrence.
QV_FIELD(QV_VarReservationNumber, 210000, _number, QvIntCoding)
QV_FIELD(QV_VarReservationUpdateCount, 210001, _update_count, QvIntCoding)
QV_FIELD(QV_VarReservationOccurrenceIndex, 210002, _occurrence_index, QvIntCoding)
QV_FIELD(QV_VarReservationCanceledOccurrences, 210003, _canceled_occurrences, QvIntVectorCoding)
QV_FIELD(QV_VarReservationOccurrencesToCancel, 210004, _occurrences_to_cancel, QvIntVectorCoding)
QV_FIELD(QV_VarReservationFirstOccurrence, 210005, _first_occurrence, QvCountedRefCoding<Reservation>)
