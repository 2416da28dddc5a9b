// AdapterReq: one adapter requirement of a step, as its job command file
// asked for it: the adapter (or network) name, the protocol, the subsystem,
// how the adapter may be shared, the communication level, the instances
// and the context blocks. A step holds its requirements in order
// (Step::adapterReqs), one reference on each; a requirement is filled
// before it is added and then only read.
#ifndef QV_JOB_ADAPTER_REQ_H
#define QV_JOB_ADAPTER_REQ_H

#include "sdo/ClassFactory.h"
#include "sdo/FieldTable.h"
#include "util/String.h"

class AdapterReq : public Context, public QvAllocatorSlot<AdapterReq> {
public:
    enum subsystem_t { IP = 0, US = 1 };
    enum sharing_t { SHARED = 0, STEP_SHARED = 1, NOT_SHARED = 2 };
    enum comm_level_t { LOW = 0, AVERAGE = 1, HIGH = 2 };

    // No name or protocol, shared over IP at the low level, one instance,
    // no context blocks; no reference taken.
    AdapterReq();

    int sub_type() const override { return QV_AdapterReqType; }

    const string& name() const { return _name; }
    void name(const string& n) { _name = n; }
    const string& protocol() const { return _protocol; }
    void protocol(const string& p) { _protocol = p; }
    subsystem_t subsystem() const { return (subsystem_t)_subsystem; }
    void subsystem(subsystem_t s) { _subsystem = s; }
    sharing_t sharing() const { return (sharing_t)_sharing; }
    void sharing(sharing_t s) { _sharing = s; }
    int commLevel() const { return _comm_level; }
    void commLevel(int level) { _comm_level = level; }
    int instances() const { return _instances; }
    void instances(int n) { _instances = n; }
    int rcxtBlocks() const { return _rcxt_blocks; }
    void rcxtBlocks(int n) { _rcxt_blocks = n; }

    // The requirement as the long job listing shows it:
    // "(name,protocol,sharing,subsystem,instances=n)", sharing "shared",
    // "step_shared" or "not_shared" and subsystem "IP" or "US" (a number
    // outside them prints "UNKNOWN"), then ",rcxtblocks=n" when it asks for
    // context blocks.
    string format() const;

    int routeFastPath(QvStream& stream) override;

#define QV_FIELDS_FILE "sdo/fields/AdapterReqFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif
