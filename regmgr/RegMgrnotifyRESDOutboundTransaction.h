// The region manager's notice to the resource manager that it manages its
// region (189): the own region's QvRegion object, the record ended, no
// answer read. When the resource manager takes energy coefficient requests
// (a common version above 229; an unknown one counts as this release's),
// the cache is marked as asked and a 249 request is queued after it.
// A machine without a configured region sends no region (the record is
// ended empty) and is not retried. Runs without the global control lock.
#ifndef QV_REGMGR_REG_MGR_NOTIFY_RESD_OUTBOUND_TRANSACTION_H
#define QV_REGMGR_REG_MGR_NOTIFY_RESD_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"
#include "util/String.h"

class RegMgrnotifyRESDOutboundTransaction : public OutboundTransAction {
public:
    // The first resource manager release that answers 249.
    enum { FIRST_VERSION_WITH_ENERGY = 230 };

    RegMgrnotifyRESDOutboundTransaction();
    void set_thread_control() override;
    void do_command() override;

    // Whether a resource manager of common version `version` is asked for
    // the coefficients.
    static bool asksForEnergy(int version);

private:
    string region_name;  // left empty by every creator; the body does not use it
};

#endif
