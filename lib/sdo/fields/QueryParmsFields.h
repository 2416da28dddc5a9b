// Specification ids of the QueryParms block. The parameters of a query.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
QV_SPEC(QV_VarQueryParmsORIGIN, 37000)
QV_SPEC(QV_VarQueryParmsFlag, 37001)
QV_SPEC(QV_VarQueryParmsDataFilter, 37002)
QV_SPEC(QV_VarQueryParmsClassList, 37003)
QV_SPEC(QV_VarQueryParmsGroupList, 37004)
QV_SPEC(QV_VarQueryParmsHostList, 37005)
QV_SPEC(QV_VarQueryParmsJobList, 37006)
QV_SPEC(QV_VarQueryParmsStepList, 37007)
QV_SPEC(QV_VarQueryParmsUserList, 37008)
QV_SPEC(QV_VarQueryParmsOptions, 37009)
QV_SPEC(QV_VarQueryParmsEnumVector, 37010)
QV_SPEC(QV_VarQueryParmsProcList, 37011)
QV_SPEC(QV_VarQueryParmsReservationList, 37012)
QV_SPEC(QV_VarQueryParmsBlockList, 37013)
QV_SPEC(QV_VarQueryParmsMidplaneList, 37014)
QV_SPEC(QV_VarQueryParmsETagList, 37015)
