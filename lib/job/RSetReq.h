// RSetReq: a step's resource-set request: its kind, the name of a
// user-defined set, the three MCM affinity options and the processor-core
// request. A member by value of the step, whose lock guards it.
#ifndef QV_JOB_RSET_REQ_H
#define QV_JOB_RSET_REQ_H

#include "job/PCoreReq.h"
#include "job/RecordCodings.h"
#include "fwork/Vector.h"
#include "sdo/FieldTable.h"
#include "util/String.h"

class RSetReq : public Context {
public:
    enum RSetSupportType { RSET_MCM_AFFINITY = 0, RSET_CONSUMABLE_CPUS = 1, RSET_USER_DEFINED = 2, RSET_NONE = 3 };
    enum { MCM_AFFINITY_OPTIONS = 3 };

    // RSET_NONE, no name, no affinity options, no processor-core request.
    RSetReq();

    int sub_type() const override { return QV_RSetReqType; }

    RSetSupportType rsetType() const { return (RSetSupportType)_rset_type; }
    void rsetType(RSetSupportType t) { _rset_type = t; }
    // The user-defined set's name (empty for the other kinds).
    const string& name() const { return _rset_name; }
    void name(const string& n) { _rset_name = n; }
    // The MCM affinity options as numbers, in the order given (at most
    // three are set; a peer's list is kept as it came).
    Vector<int>& mcmAffinityOptions() { return _mcm_affinity_options; }
    const Vector<int>& mcmAffinityOptions() const { return _mcm_affinity_options; }
    // The tasks are bound to their processors; with memory affinity, to the
    // memory next to them too.
    bool needsAffinity() const { return _needs_affinity != 0; }
    void needsAffinity(bool on) { _needs_affinity = on ? 1 : 0; }
    bool needsMemAffinity() const { return _needs_mem_affinity != 0; }
    void needsMemAffinity(bool on) { _needs_mem_affinity = on ? 1 : 0; }
    PCoreReq& pcoreReq() { return _pcore_req; }
    const PCoreReq& pcoreReq() const { return _pcore_req; }

#define QV_FIELDS_FILE "sdo/fields/RSetReqFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif
