// Specification ids of the StepVars block. The variables of a step.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarStepVarsORIGIN, 42000)
QV_SPEC(QV_VarStepVarsInitialDir, 42013)
QV_SPEC(QV_VarStepVarsCkptDir, 42037)
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarStepVarsBlockingUnlimited, 42038)
QV_SPEC(QV_VarStepVarsBlockingValue, 42039)
QV_SPEC(QV_VarStepVarsClusterOption, 42040)
QV_SPEC(QV_VarStepVarsEnvRef, 42041)
