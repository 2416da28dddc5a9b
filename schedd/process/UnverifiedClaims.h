// An order's claim to come from a daemon stands only on a daemon's
// credential: the command type it names and the remote command parameters
// it carries are the body's, which any user writes.
#ifndef QV_SCHEDD_UNVERIFIED_CLAIMS_H
#define QV_SCHEDD_UNVERIFIED_CLAIMS_H

class CmdParms;
class NetRecordStream;

// Drops a command type other than CMD_FROM_USER, and remote command
// parameters, from `parms` unless `stream` carries a daemon's credential;
// the order is then a user's. True when something was dropped (the caller
// logs it).
bool dropUnverifiedClaims(CmdParms* parms, const NetRecordStream& stream);

#endif
