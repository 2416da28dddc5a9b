// The parts of a step are made by type while a job or step is decoded:
// their allocators go into the context factory when the library loads, so
// every program that links it can read them. A daemon that replaces a
// class installs its allocator in the class's slot (_allocFcn).
#include "job/AdapterReq.h"
#include "job/CpuUsage.h"
#include "job/DispatchUsage.h"
#include "job/EventUsage.h"
#include "job/MachineUsage.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "job/QvNetworkUsage.h"
#include "job/QvResourceReq.h"
#include "job/RSetReq.h"
#include "job/Rusage.h"
#include "job/Shape5D.h"
#include "job/Status.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "job/TaskVars.h"
#include "sdo/ContextFactory.h"

namespace {

struct JobPartsFactory {
    JobPartsFactory() {
        ContextFactory::add_context_allocator(QV_NodeType, &ContextFactory::allocateFromSlot<Node>);
        ContextFactory::add_context_allocator(QV_TaskType, &ContextFactory::allocateFromSlot<Task>);
        ContextFactory::add_context_allocator(QV_TaskInstanceType, &ContextFactory::allocateFromSlot<TaskInstance>);
        ContextFactory::add_context_allocator(QV_StatusType, &ContextFactory::allocateFromSlot<Status>);
        ContextFactory::add_context_allocator(QV_RusageType, &ContextFactory::allocateFromSlot<Rusage>);
        ContextFactory::add_context_allocator(QV_CpuUsageType, &ContextFactory::allocateFromSlot<CpuUsage>);
        ContextFactory::add_context_allocator(QV_NodeMachineUsageType,
                                              &ContextFactory::allocateFromSlot<NodeMachineUsage>);
        ContextFactory::add_context_allocator(QV_TaskVarsType, &ContextFactory::allocateFromSlot<TaskVars>);
        ContextFactory::add_context_allocator(QV_MachineUsageType, &ContextFactory::allocateFromSlot<MachineUsage>);
        ContextFactory::add_context_allocator(QV_DispatchUsageType,
                                              &ContextFactory::allocateFromSlot<DispatchUsage>);
        ContextFactory::add_context_allocator(QV_EventUsageType, &ContextFactory::allocateFromSlot<EventUsage>);
        ContextFactory::add_context_allocator(QV_ResourceReqType, &ContextFactory::allocateFromSlot<QvResourceReq>);
        ContextFactory::add_context_allocator(QV_Shape5DType, []() -> Context* { return new Shape5D(); });
        ContextFactory::add_context_allocator(QV_NetworkUsageType,
                                              &ContextFactory::allocateFromSlot<QvNetworkUsage>);
        ContextFactory::add_context_allocator(QV_AdapterReqType, &ContextFactory::allocateFromSlot<AdapterReq>);
        ContextFactory::add_context_allocator(QV_RSetReqType, []() -> Context* { return new RSetReq(); });
        ContextFactory::add_context_allocator(QV_PCoreReqType, []() -> Context* { return new PCoreReq(); });
    }
} const installed;

}  // namespace
