// Who a remote command acts as on this cluster. The acting user is always
// a user of this cluster's user database: the name the cluster's
// user-mapping exit gives for the issuing user or, without an exit, the
// issuing user's own name; the record's user id becomes this cluster's uid
// for it. A name unknown here, or root, is refused. Names of a command's
// user list are filters: they are mapped, never looked up.
#ifndef QV_SCHEDD_REMOTE_CMD_USER_MAPPERS_H
#define QV_SCHEDD_REMOTE_CMD_USER_MAPPERS_H

class CmdParms;

// 0 with the record's user name and id this cluster's; -1 when the user
// cannot act here (the command has been told).
int RemoteCmdUserMapper(CmdParms* parms);
// 0 with the record's user list mapped (an empty list or none: nothing to
// do); -1 when the mapping failed (told; the list stays as it was).
int RemoteCmdUserListMapper(CmdParms* parms);

#endif
