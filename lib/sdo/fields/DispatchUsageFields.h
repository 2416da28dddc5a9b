// Specification ids of the DispatchUsage block. What a step's part used on
// one machine during one dispatch, with the usage at each event of it.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarDispatchUsageORIGIN, 192000)
QV_FIELD(QV_VarDispatchUsageStarterRusage, 192001, _starter_rusage, QvObjectCoding<Rusage>)
QV_FIELD(QV_VarDispatchUsageStepRusage, 192002, _step_rusage, QvObjectCoding<Rusage>)
QV_FIELD(QV_VarDispatchUsageEventUsages, 192003, _event_usages, QvCountedListCoding<EventUsage>)
