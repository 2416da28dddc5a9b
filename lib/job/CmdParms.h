// The base of the parameters of commands and orders: who asked (user name,
// user id, the kind of sender), the command code, the verification data and,
// for a command that came from another cluster, its RemoteCmdParms, which
// the parameters own and delete. A Context living by its count; the holder
// of the parameters guards them.
#ifndef QV_JOB_CMD_PARMS_H
#define QV_JOB_CMD_PARMS_H

#include "job/CpuUsage.h"
#include "job/Credential.h"
#include "job/RecordCodings.h"
#include "job/RemoteCmdParms.h"
#include "util/String.h"

// Who gave a command.
enum CmdType { CMD_FROM_USER = 0, CMD_FROM_CM = 1, CMD_FROM_SCHEDD = 2, CMD_FROM_STARTD = 3 };

// The classes the orders hold references on for a credential and for CPU
// usages.
typedef Credential CmdParmsCredential;
typedef CpuUsage CmdParmsCpuUsage;

class CmdParms : public Context {
public:
    explicit CmdParms(CmdType type = CMD_FROM_USER) : cmd(0), user_id(0), cmd_type((int)type) {}
    // Deletes the remote command parameters; the strings and the
    // verification data go with the members.
    ~CmdParms() override {}

    CmdType cmdType() const { return (CmdType)cmd_type; }
    RemoteCmdParms* remoteCmdParms() const { return remote_parms.get(); }
    // Takes `parms` over (null drops the held ones).
    void remoteCmdParms(RemoteCmdParms* parms) { remote_parms.reset(parms); }

#define QV_SPEC(name, id)
#define QV_FIELD QV_FIELD_STORAGE
#include "sdo/fields/CmdParmsFields.h"
#undef QV_SPEC
#undef QV_FIELD
    // Carried under QV_VarCmdParmsRemoteCmdParms (an id of the remote block).
    QvOwnedObject<RemoteCmdParms> remote_parms;
    QV_FIELD_TABLE_DECLARATION
};

// Fills `data` with the verification data of `parms` before an order is
// sent: the one place that makes them. No cluster key can be installed
// yet, so it leaves them empty; a receiver trusts the credential of the
// connection that carried the order, never these data.
void enCryptData(CmdParms* parms, Vector<unsigned int>& data);

#endif
