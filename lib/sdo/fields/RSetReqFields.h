// Specification ids of the RSetReq block. A step's resource-set request.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarRSetReqORIGIN, 211400)
QV_FIELD(QV_VarRSetReqType, 211401, _rset_type, QvIntCoding)
QV_FIELD(QV_VarRSetReqName, 211402, _rset_name, QvStringCoding)
QV_FIELD(QV_VarRSetReqMcmAffinityOptions, 211403, _mcm_affinity_options, QvIntVectorCoding)
QV_FIELD(QV_VarRSetReqPCoreReq, 211404, _pcore_req, QvEmbeddedCoding<PCoreReq>)
// Whether the tasks need processor affinity and, with it, memory affinity
// (0 or 1).
QV_FIELD(QV_VarRSetReqNeedsAffinity, 211405, _needs_affinity, QvIntCoding)
QV_FIELD(QV_VarRSetReqNeedsMemAffinity, 211406, _needs_mem_affinity, QvIntCoding)
