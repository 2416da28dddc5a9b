// Every machine of the region manager: the configuration's machine plus the
// daemon flags word the region manager keeps about its start daemon. The
// framework makes these through Machine::_allocFcn; the registry owns them.
// The flags are guarded by the machine's lock (lockMachine).
#ifndef QV_REGMGR_REG_MGR_MACHINE_H
#define QV_REGMGR_REG_MGR_MACHINE_H

#include "config/QvMachine.h"

// The bits of the daemon flags word.
enum RegMgrFlag : unsigned {
    REGMGR_STARTD_AVAILABLE = 0x4,  // the start daemon is available
    REGMGR_STARTD_REPORTED = 0x200,  // a start daemon report was applied
    REGMGR_STARTD_INFO = 0x1000,     // (set with the bit above by every report)
};

class RegMgrMachine : public QvMachine {
public:
    RegMgrMachine() {}
    const char* type_name() const override { return "RegMgrMachine"; }

    // ---- the daemon flags (the caller holds the machine's lock) ----
    unsigned daemonFlags() const { return daemon_flags; }
    void setDaemonFlags(unsigned bits) { daemon_flags |= bits; }
    void clearDaemonFlags(unsigned bits) { daemon_flags &= ~bits; }

private:
    unsigned daemon_flags = 0;
};

#endif
