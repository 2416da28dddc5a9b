// The control types of a control order (CtlParms::command_type): what the
// control command asks a master for, shared by the command and the master.
#ifndef QV_JOB_CTL_TYPE_H
#define QV_JOB_CTL_TYPE_H

enum CtlType {
    BOOT = 0,
    SHUTDOWN = 1,
    RECYCLE = 2,
    REREAD_CONFIG = 3,
    DRAIN = 4,
    DRAINSTARTD = 5,
    DRAINSCHEDD = 6,
    DRAINCLASS = 7,
    FLUSH = 8,
    PURGE = 9,
    SUSPEND = 10,
    RESUME = 11,
    RESUMESTARTD = 12,
    RESUMESCHEDD = 13,
    RESUMECLASS = 14,
    CAPTURE = 15,
    VERSION = 16,
    PURGESCHEDD = 17,
    BOOTDRAINED = 18,
    DUMPLOGS = 19,
    CKCONFIG = 20,
    RMSHM = 21,
    DUMPLOCKS = 22,
};

#endif
