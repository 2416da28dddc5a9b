// The process that would keep a step's DCE credentials alive while it runs.
// DCE is not available (the framework refuses it as a security method), so
// the class has nothing to run: it exists for the holders that count and
// signal it. Counted: the step's record holds one reference, and the last
// release deletes it; kill() finds no child and changes nothing.
#ifndef QV_JOB_GET_DCE_PROCESS_H
#define QV_JOB_GET_DCE_PROCESS_H

#include "util/Process.h"
#include "util/RefCount.h"

class GetDceProcess : public Process, public RefCount {
public:
    GetDceProcess() : RefCount(0) {}

protected:
    ~GetDceProcess() override {}
};

#endif
