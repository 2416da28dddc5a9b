// Specification ids of the PCoreReq block. A step's processor-core request.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarPCoreReqORIGIN, 211500)
QV_FIELD(QV_VarPCoreReqType, 211501, _pcore_type, QvIntCoding)
QV_FIELD(QV_VarPCoreReqCount, 211502, _pcore_count, QvIntCoding)
QV_FIELD(QV_VarPCoreReqCpusPerCore, 211503, _cpus_per_core, QvIntCoding)
QV_FIELD(QV_VarPCoreReqParallelThreads, 211504, _parallel_threads, QvIntCoding)
