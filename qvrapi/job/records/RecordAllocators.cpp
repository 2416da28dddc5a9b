// The context factory's allocators of the record types, installed when the
// library loads so that every program decodes them. A daemon replaces one
// with its own subclass afterwards (add_context_allocator, or the
// allocator slot of the hierarchical messages, which these go through).
#include "job/CkptParms.h"
#include "job/CkptUpdateData.h"
#include "job/HierJobCmd.h"
#include "job/HierMasterPort.h"
#include "job/JobStartOrder.h"
#include "job/JobSummary.h"
#include "job/MigrateParms.h"
#include "job/MigrateUpdateData.h"
#include "job/ModifyReturnData.h"
#include "job/SubmitReturnData.h"
#include "job/MoveSpoolReturnData.h"
#include "job/CtlParms.h"
#include "job/MoveJobParms.h"
#include "job/QueryParms.h"
#include "job/QueryReturnData.h"
#include "job/CkptReturnData.h"
#include "job/QvHoldParms.h"
#include "job/CancelParms.h"
#include "job/PrioParms.h"
#include "job/QvModifyParms.h"
#include "job/QvMakeReservationParms.h"
#include "job/JobStateChangeRmEvent.h"
#include "job/QvClusterAttribute.h"
#include "job/QvLimit.h"
#include "job/RemoteCmdParms.h"
#include "job/ReturnData.h"
#include "job/AddJobRmEvent.h"
#include "job/UpdateStepRmEvent.h"
#include "job/AllJobsRmEvent.h"
#include "job/AllMachinesRmEvent.h"
#include "job/DeleteJobRmEvent.h"
#include "job/JobIdChangedRmEvent.h"
#include "job/JobMgrDownRmEvent.h"
#include "job/MachineDownRmEvent.h"
#include "job/MachineRmEvent.h"
#include "job/JobMgrUpRmEvent.h"
#include "job/ResourceManagerDownRmEvent.h"
#include "job/ResourceManagerUpRmEvent.h"
#include "job/RmEvent.h"
#include "job/RmRegistrationParms.h"
#include "job/RmStartJobStepParms.h"
#include "job/SchedulerRegistration.h"
#include "sdo/ContextFactory.h"

namespace {

// One function is made per record type, and they share the return type Context* so that the
// factory can hold them alike. T must derive from Context and be constructible without arguments.
template <class T>
Context* make() {
    return new T();
}

// Exists for its constructor, which runs while static objects are being set up. The order of that
// set-up across source files is not fixed, so add_context_allocator has to work before other
// files' static objects are ready.
struct RecordAllocators {
    RecordAllocators() {
        // Each call ties one type constant to the function that makes an empty object for it. The
        // calls do not depend on each other, so their order is free. A new record type needs its
        // own line here and its header above.
        ContextFactory::add_context_allocator(QV_LimitType, make<QvLimit>);
        ContextFactory::add_context_allocator(QV_RemoteCmdParmsType, make<RemoteCmdParms>);
        ContextFactory::add_context_allocator(QV_CkptParmsType, make<CkptParms>);
        // MigrateParms takes a command type, but the parameter has a default, so make can still
        // build it. Dropping that default would stop this line from compiling.
        ContextFactory::add_context_allocator(QV_MigrateParmsType, make<MigrateParms>);
        ContextFactory::add_context_allocator(QV_CtlParmsType, make<CtlParms>);
        ContextFactory::add_context_allocator(QV_HoldParmsType, make<QvHoldParms>);
        ContextFactory::add_context_allocator(QV_CancelParmsType, make<CancelParms>);
        ContextFactory::add_context_allocator(QV_PrioParmsType, make<PrioParms>);
        ContextFactory::add_context_allocator(QV_ModifyParmsType, make<QvModifyParms>);
        ContextFactory::add_context_allocator(QV_MakeReservationParmsType, make<QvMakeReservationParms>);
        ContextFactory::add_context_allocator(QV_MoveJobParmsType, make<MoveJobParms>);
        ContextFactory::add_context_allocator(QV_QueryParmsType, make<QueryParms>);
        ContextFactory::add_context_allocator(QV_JobSummaryType, make<JobSummary>);
        ContextFactory::add_context_allocator(QV_CkptUpdateType, make<CkptUpdateData>);
        ContextFactory::add_context_allocator(QV_MigrateUpdateType, make<MigrateUpdateData>);
        // The base class has a type constant of its own beside those of its subclasses. The
        // constant decides the class, so a subclass registered with make<ReturnData> would come
        // out without its own fields.
        ContextFactory::add_context_allocator(QV_ReturnDataType, make<ReturnData>);
        ContextFactory::add_context_allocator(QV_ModifyReturnDataType, make<ModifyReturnData>);
        ContextFactory::add_context_allocator(QV_MoveSpoolReturnDataType, make<MoveSpoolReturnData>);
        ContextFactory::add_context_allocator(QV_SubmitReturnDataType, make<SubmitReturnData>);
        ContextFactory::add_context_allocator(QV_CkptReturnDataType, make<CkptReturnData>);
        // This line and the seven after it cover the query answers whose field tables are built in
        // QueryReturnData.cpp. An answer added there needs a line here as well.
        ContextFactory::add_context_allocator(QV_QclusterReturnDataType, make<QclusterReturnData>);
        ContextFactory::add_context_allocator(QV_QmachineReturnDataType, make<QmachineReturnData>);
        ContextFactory::add_context_allocator(QV_QclassReturnDataType, make<QclassReturnData>);
        ContextFactory::add_context_allocator(QV_QmachinegroupReturnDataType, make<QmachinegroupReturnData>);
        ContextFactory::add_context_allocator(QV_QJobQueueSummaryReturnDataType, make<QJobQueueSummaryReturnData>);
        ContextFactory::add_context_allocator(QV_QMclusterReturnDataType, make<QMclusterReturnData>);
        ContextFactory::add_context_allocator(QV_QJobReturnDataType, make<QJobReturnData>);
        ContextFactory::add_context_allocator(QV_QhxReturnDataType, make<QhxReturnData>);
        // HxMachine has no include of its own in this list; its declaration comes in through one
        // of the other headers.
        ContextFactory::add_context_allocator(QV_HxMachineType, make<HxMachine>);
        ContextFactory::add_context_allocator(QV_RmRegistrationParmsType, make<RmRegistrationParms>);
        ContextFactory::add_context_allocator(QV_RmStartJobStepParmsType, make<RmStartJobStepParms>);
        // From here on most classes make their objects through their own createNew and not through
        // make. The lambda's stated return type gives it the same signature as make, whatever
        // pointer type createNew returns, and as it captures nothing it converts to a plain
        // function pointer.
        ContextFactory::add_context_allocator(QV_RmEventType, []() -> Context* { return RmEvent::createNew(); });
        ContextFactory::add_context_allocator(QV_ResourceManagerAddJobEventType,
                                              []() -> Context* { return AddJobRmEvent::createNew(); });
        ContextFactory::add_context_allocator(QV_ResourceManagerAllJobsEventType,
                                              []() -> Context* { return AllJobsRmEvent::createNew(); });
        ContextFactory::add_context_allocator(QV_ResourceManagerDeleteJobEventType,
                                              []() -> Context* { return DeleteJobRmEvent::createNew(); });
        ContextFactory::add_context_allocator(QV_ResourceManagerJobIdChangeEventType,
                                              []() -> Context* { return JobIdChangedRmEvent::createNew(); });
        // The object starts empty, and the field table in JobStateChangeRmEvent.cpp names what is
        // read into it.
        ContextFactory::add_context_allocator(QV_ResourceManagerJobStateChangeEventType,
                                              []() -> Context* { return JobStateChangeRmEvent::createNew(); });
        ContextFactory::add_context_allocator(QV_ResourceManagerUpEventType,
                                              []() -> Context* { return ResourceManagerUpRmEvent::createNew(); });
        ContextFactory::add_context_allocator(QV_ResourceManagerDownEventType,
                                              []() -> Context* { return ResourceManagerDownRmEvent::createNew(); });
        ContextFactory::add_context_allocator(QV_ResourceManagerJobMgrUpEventType,
                                              []() -> Context* { return JobMgrUpRmEvent::createNew(); });
        ContextFactory::add_context_allocator(QV_ResourceManagerJobMgrDownEventType,
                                              []() -> Context* { return JobMgrDownRmEvent::createNew(); });
        // The next three classes have no header of their own name in the list above. They reach
        // this code through another of the included headers, so removing one that looks unneeded
        // can break these lines.
        ContextFactory::add_context_allocator(QV_ResourceManagerMachineConfigEventType,
                                              []() -> Context* { return MachineConfigRmEvent::createNew(); });
        ContextFactory::add_context_allocator(QV_ResourceManagerMachineUpdateEventType,
                                              []() -> Context* { return MachineUpdateRmEvent::createNew(); });
        ContextFactory::add_context_allocator(QV_ResourceManagerUpdateAdapterEventType,
                                              []() -> Context* { return MachineUpdateAdapterRmEvent::createNew(); });
        // A machine going down is an event class apart from the config and update events above,
        // with a type constant of its own.
        ContextFactory::add_context_allocator(QV_ResourceManagerMachineDownEventType,
                                              []() -> Context* { return MachineDownRmEvent::createNew(); });
        ContextFactory::add_context_allocator(QV_ResourceManagerAllMachinesEventType,
                                              []() -> Context* { return AllMachinesRmEvent::createNew(); });
        ContextFactory::add_context_allocator(QV_ResourceManagerUpdateStepEventType,
                                              []() -> Context* { return UpdateStepRmEvent::createNew(); });
        // Not one of the events above by name, but made the same way, through the class's
        // createNew.
        ContextFactory::add_context_allocator(QV_SchedulerRegistrationType,
                                              []() -> Context* { return SchedulerRegistration::createNew(); });
        // The constant says WmClusterAttribute and the class QvClusterAttribute; this line is what
        // ties the two names together for decoding.
        ContextFactory::add_context_allocator(QV_WmClusterAttributeType,
                                              []() -> Context* { return QvClusterAttribute::createNew(); });
        // allocate takes an argument, so it cannot be passed to the factory directly, and the
        // lambda supplies the 0.
        ContextFactory::add_context_allocator(QV_JobStartOrderType,
                                              []() -> Context* { return JobStartOrder::allocate(0); });
        // allocateFromSlot already has the signature the factory wants, so no lambda is needed.
        // Using make for these two would bypass the slot, and a subclass that a daemon put there
        // would not be created.
        ContextFactory::add_context_allocator(QV_HierJobCmdType, ContextFactory::allocateFromSlot<HierJobCmd>);
        ContextFactory::add_context_allocator(QV_HierMasterPortType, ContextFactory::allocateFromSlot<HierMasterPort>);
    }
} installed;

}  // namespace
