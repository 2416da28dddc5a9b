// Specification ids of the QueryParms block. The parameters of a query.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarQueryParmsORIGIN, 37000)
QV_FIELD(QV_VarQueryParmsFlag, 37001, flag, QvIntCoding)
QV_FIELD(QV_VarQueryParmsDataFilter, 37002, data_filter, QvIntCoding)
QV_FIELD(QV_VarQueryParmsClassList, 37003, class_list, QvStringVectorCoding)
QV_FIELD(QV_VarQueryParmsGroupList, 37004, group_list, QvStringVectorCoding)
QV_FIELD(QV_VarQueryParmsHostList, 37005, host_list, QvStringVectorCoding)
QV_FIELD(QV_VarQueryParmsJobList, 37006, job_list, QvStringVectorCoding)
QV_FIELD(QV_VarQueryParmsStepList, 37007, step_list, QvStringVectorCoding)
QV_FIELD(QV_VarQueryParmsUserList, 37008, user_list, QvStringVectorCoding)
QV_FIELD(QV_VarQueryParmsOptions, 37009, options, QvIntCoding)
QV_FIELD(QV_VarQueryParmsEnumVector, 37010, enum_vector, QvIntVectorCoding)
QV_FIELD(QV_VarQueryParmsProcList, 37011, proc_list, QvStringVectorCoding)
QV_FIELD(QV_VarQueryParmsReservationList, 37012, reservation_list, QvStringVectorCoding)
QV_FIELD(QV_VarQueryParmsBlockList, 37013, block_list, QvStringVectorCoding)
QV_FIELD(QV_VarQueryParmsMidplaneList, 37014, midplane_list, QvStringVectorCoding)
QV_FIELD(QV_VarQueryParmsETagList, 37015, etag_list, QvStringVectorCoding)
