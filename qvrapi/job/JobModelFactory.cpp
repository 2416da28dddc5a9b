// The context factory's allocators of the job model, installed when the
// library loads, so any program decodes jobs, steps and their parts; each
// makes its class's slot (a daemon's subclass once installed).
#include "job/ClusterFile.h"
#include "job/ClusterInfo.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Reservation.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "sdo/ContextFactory.h"

namespace {

struct JobModelAllocators {
    JobModelAllocators() {
        ContextFactory::add_context_allocator(QV_JobType, &ContextFactory::allocateFromSlot<Job>);
        ContextFactory::add_context_allocator(QV_StepType, &ContextFactory::allocateFromSlot<Step>);
        ContextFactory::add_context_allocator(QV_CredentialType, &ContextFactory::allocateFromSlot<Credential>);
        ContextFactory::add_context_allocator(QV_ReservationType, &ContextFactory::allocateFromSlot<Reservation>);
        ContextFactory::add_context_allocator(QV_StepVarsType, &ContextFactory::allocateFromSlot<StepVars>);
        ContextFactory::add_context_allocator(QV_ClusterInfoType, &ContextFactory::allocateFromSlot<ClusterInfo>);
        ContextFactory::add_context_allocator(QV_ClusterFileType, &ContextFactory::allocateFromSlot<ClusterFile>);
    }
};

const JobModelAllocators installed;

}  // namespace
