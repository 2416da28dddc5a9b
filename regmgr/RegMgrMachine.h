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

    // Applies one start daemon report (20): the machine's group instance,
    // then its record. Takes the machine's lock. A report that cannot be
    // read, or from a host outside the configuration (no machine group),
    // or from another host's name, is refused and the machine keeps what
    // it had; either way the forwarding is made due. A report with the
    // full adapter list wakes the timers and queues the adapter rebuild.
    // The decode result (0: refused).
    int startdInfo(QvStream& stream);
    // The start daemon is taken for down: the time stamp renewed, the start
    // daemon marked "Down" when it was available, the RAS record written.
    // The caller holds the machine's lock.
    void startd_down();
    // In the forward to the resource manager (228) only a machine that has
    // reported and has changed goes; elsewhere the framework's answer.
    int enableRoute() override;

private:
    unsigned daemon_flags = 0;
};

#endif
