// The port of a parallel step's master task, carried by a hierarchical
// communique to every machine of the step. A failure rejects the step on
// the first machine that failed and was sent to.
#ifndef QV_SCHEDD_SCHEDD_MASTER_PORT_H
#define QV_SCHEDD_SCHEDD_MASTER_PORT_H

#include "job/HierMasterPort.h"

class ScheddMasterPort : public HierMasterPort {
public:
    static ScheddMasterPort* allocScheddMasterPort() { return new ScheddMasterPort(); }
    void reportFailure() override;
};

#endif
