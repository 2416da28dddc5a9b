// Specification ids of the ModifyReturnData block. The reply to a job modification.
// One line per id: QV_SPEC(name, id) reserves the id and its name;
// QV_FIELD(name, id, member, coding) also makes the class store the field
// and code it from this table (sdo/FieldTable.h). The includer defines
// both macros; no include guard on purpose.
// Assigned here (no peer fixes these numbers); never reused.
QV_SPEC(QV_VarModifyReturnDataORIGIN, 186000)
QV_FIELD(QV_VarModifyReturnDataStepIdList, 186001, step_id_list, QvStringVectorCoding)
QV_FIELD(QV_VarModifyReturnDataAckList, 186002, ack_list, QvIntVectorCoding)
QV_FIELD(QV_VarModifyReturnDataErrorMsgList, 186003, error_msg_list, QvStringVectorCoding)
