/*
 * Describes the fields that command parameters share, with the remote parameters as an owned
 * object. CancelParms and CkptParms use this table as their base.
 */
#include "job/CmdParms.h"


QV_FIELD_TABLE_BEGIN(CmdParms)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(CmdParms, name, member, coding)
#include "sdo/fields/CmdParmsFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_ENTRY(CmdParms, QV_VarCmdParmsRemoteCmdParms, remote_parms, QvOwnedObjectCoding<RemoteCmdParms>)
QV_FIELD_TABLE_END(CmdParms, nullptr)

void enCryptData(CmdParms*, Vector<unsigned int>& data) { data.clear(); }
