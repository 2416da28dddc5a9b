// The three roles' notices.
#include "ManagerNotices.h"

#include "Master.h"

// The initializers go by position, and the six texts share one type, so a swapped pair would still
// compile. The received, trace, received_new and handler_got texts are formats taking one name;
// the other two are printed as they stand.
const ManagerNotice CM_NOTICE = {
    &CM_EXCHANGE,
    "CMnotifyCommandIn::do_command: Received CMnotify from machine = %s\n",
    "@@@ CMnotify machine %s\n",
    "CMnotifyCommandIn::do_command: Notification received from local CM. Forwarding notifications to the "
    "cluster.\n",
    "CM_NOTIFY: Cannot receive central manager name.\n",
    "CM_NOTIFY: Received new central manager: %s\n",
    "Received CM_NOTIFY. CM machine = %s\n",
    &Master::sendCMnotifications,
    &Master::forwardCMnotifications,
};

// The send function runs for a notice from this machine, without roleNotify; the forward function
// runs at the end of roleNotify, so an early return there skips it.
const ManagerNotice RESD_NOTICE = {
    &RESD_EXCHANGE,
    "RESDnotifyCommandIn::do_command: Received RESDnotify from machine = %s\n",
    "@@@ RESDnotify machine %s\n",
    "RESDnotifyCommandIn::do_command: Notification received from local RESD. Forwarding notifications to the "
    "cluster.\n",
    "RESD_NOTIFY: Cannot receive resource manager name.\n",
    "RESD_NOTIFY: Received new resource manager: %s\n",
    "Received RESD_NOTIFY. RESD machine = %s\n",
    &Master::sendRESDnotifications,
    &Master::forwardRESDnotifications,
};

// roleNotify tests the null last entry and ends after the local notices.
const ManagerNotice REGMGR_NOTICE = {
    &REGMGR_EXCHANGE,
    "RegMgrnotifyCommandIn::do_command: Received RegMgrnotify from machine = %s\n",
    "@@@ RegMgrnotify machine %s\n",
    "REGMGR_NOTIFY: Notification received from local RegMgr. Forwarding notifications to the cluster.\n",
    "REGMGR_NOTIFY: Cannot receive region manager name.\n",
    "REGMGR_NOTIFY: Received new region manager: %s\n",
    "Received REGMGR_NOTIFY from machine = %s\n",
    &Master::sendRegMgrnotifications,
    nullptr,
};

// Compares addresses, not contents: a copy of RESD_EXCHANGE would get the central manager's
// notice, as does whatever matches neither test.
const ManagerNotice& noticeOf(const RoleExchange& exchange) {
    if (&exchange == &RESD_EXCHANGE) return RESD_NOTICE;
    if (&exchange == &REGMGR_EXCHANGE) return REGMGR_NOTICE;
    return CM_NOTICE;
}
