// PCoreReq: the processor-core part of a step's resource-set request: the
// kind of request, the cores asked for, the CPUs per core and the parallel
// threads of each task. A member by value of the step's RSetReq, whose
// holder's lock guards it.
#ifndef QV_JOB_PCORE_REQ_H
#define QV_JOB_PCORE_REQ_H

#include "sdo/FieldTable.h"
#include "util/String.h"

class PCoreReq : public Context {
public:
    enum pcore_type_t { PCORE_NONE = 0, PCORE_CORE = 1, PCORE_CPU = 2 };

    // No request: PCORE_NONE, every count 0.
    PCoreReq() {}

    int sub_type() const override { return QV_PCoreReqType; }

    pcore_type_t pcoreType() const { return (pcore_type_t)_pcore_type; }
    void pcoreType(pcore_type_t t) { _pcore_type = t; }
    int count() const { return _pcore_count; }
    void count(int n) { _pcore_count = n; }
    int cpusPerCore() const { return _cpus_per_core; }
    void cpusPerCore(int n) { _cpus_per_core = n; }
    int parallelThreads() const { return _parallel_threads; }
    void parallelThreads(int n) { _parallel_threads = n; }

#define QV_FIELDS_FILE "sdo/fields/PCoreReqFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif
