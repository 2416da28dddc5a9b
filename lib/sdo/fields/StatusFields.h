// Specification ids of the Status block. A step's status on one machine.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarStatusORIGIN, 167000)
QV_FIELD(QV_VarStatusState, 167001, _state, QvIntCoding)
QV_FIELD(QV_VarStatusPreviousState, 167002, _previous_state, QvIntCoding)
QV_FIELD(QV_VarStatusExitStatus, 167003, _exit_status, QvIntCoding)
QV_FIELD(QV_VarStatusMsgLevel, 167004, _msg_level, QvIntCoding)
QV_FIELD(QV_VarStatusMessages, 167005, _messages, QvStringVectorCoding)
QV_FIELD(QV_VarStatusStarterRusage, 167006, _starter_rusage, QvObjectCoding<Rusage>)
QV_FIELD(QV_VarStatusStepRusage, 167007, _step_rusage, QvObjectCoding<Rusage>)
QV_FIELD(QV_VarStatusDispatchUsage, 167008, _dispatch_usage, QvObjectCoding<DispatchUsage>)
QV_FIELD(QV_VarStatusPower, 167009, _power, QvFloatCoding)
QV_FIELD(QV_VarStatusGips, 167010, _gips, QvFloatCoding)
QV_FIELD(QV_VarStatusGbs, 167011, _gbs, QvFloatCoding)
QV_FIELD(QV_VarStatusCpi, 167012, _cpi, QvFloatCoding)
QV_FIELD(QV_VarStatusPrePower, 167013, _pre_power, QvFloatCoding)
QV_FIELD(QV_VarStatusPreGips, 167014, _pre_gips, QvFloatCoding)
QV_FIELD(QV_VarStatusPreGbs, 167015, _pre_gbs, QvFloatCoding)
QV_FIELD(QV_VarStatusPreCpi, 167016, _pre_cpi, QvFloatCoding)
// The machine's SMT (simultaneous multithreading) setting the part ran
// with, as its start daemon reports it.
QV_FIELD(QV_VarStatusSmtState, 167017, _smt_state, QvIntCoding)
// The errors the machine's part met.
QV_FIELD(QV_VarStatusErrorCount, 203003, _error_count, QvIntCoding)
