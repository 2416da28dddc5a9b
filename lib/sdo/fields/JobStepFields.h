// Specification ids of the JobStep part of a step (the base every step
// shares), taken inside the Step block.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_FIELD(QV_VarJobStepName, 40001, _name, QvStringCoding)
QV_FIELD(QV_VarJobStepNumber, 40002, _number, QvIntCoding)
QV_FIELD(QV_VarJobStepStepVars, 40003, _step_vars, QvObjectCoding<StepVars>)
