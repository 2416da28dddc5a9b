/*
 * Resets an order's daemon-only fields in place; an order that makes no daemon claim passes before
 * its credential is even looked at.
 */
#include "UnverifiedClaims.h"

#include "fwork/SecurityUsers.h"
#include "job/CmdParms.h"

bool dropUnverifiedClaims(CmdParms* parms, const NetRecordStream& stream) {
    if (parms->cmdType() == CMD_FROM_USER && parms->remoteCmdParms() == nullptr) return false;
    if (SecurityUsers::mayClaimDaemon(stream)) return false;
    parms->cmd_type = CMD_FROM_USER;
    parms->remoteCmdParms(nullptr);
    return true;
}
