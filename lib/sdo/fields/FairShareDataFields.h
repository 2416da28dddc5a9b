// Specification ids of the FairShareData block. One fair-share entry (its fields are added by its class).
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarFairShareDataORIGIN, 163000)
QV_FIELD(QV_VarFairShareData_name, 163001, fs_name, QvStringCoding)
QV_FIELD(QV_VarFairShareData_type, 163002, fs_type, QvIntCoding)
QV_FIELD(QV_VarFairShareData_cpu, 163003, fs_cpu, QvFloatCoding)
QV_FIELD(QV_VarFairShareData_time_stamp, 163004, fs_time_stamp, QvInt64Coding)
