// Specification ids of the RmEvent block. The fields of the resource manager's events.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarResourceManagerEventTypeORIGIN, 145000)
QV_FIELD(QV_VarResourceManagerEventType, 145001, event_type, QvIntCoding)
QV_SPEC(QV_VarResourceManagerEventJob, 145002)
QV_SPEC(QV_VarResourceManagerEventJobId, 145003)
QV_SPEC(QV_VarResourceManagerEventStepId, 145004)
QV_SPEC(QV_VarResourceManagerEventNewState, 145005)
QV_SPEC(QV_VarResourceManagerEventMachine, 145006)
QV_SPEC(QV_VarResourceManagerEventMachineName, 145007)
QV_SPEC(QV_VarResourceManagerEventRejectingMachine, 145008)
QV_SPEC(QV_VarResourceManagerEventObjectCount, 145009)
QV_SPEC(QV_VarResourceManagerEventStep, 145010)
QV_SPEC(QV_VarResourceManagerEventUsage, 145011)
QV_SPEC(QV_VarResourceManagerEventOldJobId, 145012)
QV_SPEC(QV_VarResourceManagerEventNewJobId, 145013)
QV_SPEC(QV_VarResourceManagerEventNewJobMgr, 145014)
QV_SPEC(QV_VarResourceManagerEventOldStepList, 145015)
QV_SPEC(QV_VarResourceManagerEventNewStepList, 145016)
QV_SPEC(QV_VarResourceManagerEventJobStateFlag, 145017)
QV_SPEC(QV_VarResourceManagerEventTypeMAX, 145018)
// Assigned here (no peer fixes this number), after the end marker; never
// reused.
QV_FIELD(QV_VarResourceManagerEventSchedulerId, 145100, scheduler_id, QvStringCoding)
// A step state change's completion date and exit status.
QV_SPEC(QV_VarResourceManagerEventCompletionDate, 145101)
QV_SPEC(QV_VarResourceManagerEventCompletionCode, 145102)
