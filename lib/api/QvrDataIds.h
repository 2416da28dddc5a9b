// The data ids of qvr_get_data, by object kind, with the type each writes
// into `out`. Numbers are kept once given and never reused; an id the
// table does not serve yet is refused with an error. docs/query-interface.md
// lists what each row reads.
#ifndef QV_API_QVR_DATA_IDS_H
#define QV_API_QVR_DATA_IDS_H

enum QvrDataId {
    // ---- Machines (QvMachine) ----
    QVR_MachineName = 800,                     // char*
    QVR_MachineArchitecture = 801,             // char*
    QVR_MachineOperatingSystem = 802,          // char*
    QVR_MachineLoadAverage = 803,              // double
    QVR_MachineKbddIdle = 804,                 // int: seconds
    QVR_MachineDisk = 805,                     // int64: kilobytes
    QVR_MachineVirtualMemory = 806,            // int64: swap space, kilobytes
    QVR_MachineRealMemory = 807,               // int64: megabytes
    QVR_MachineCpus = 808,                     // int
    QVR_MachineCustomMetric = 809,             // int
    QVR_MachineSupernode = 810,                // int: -1 none
    QVR_MachineSuperSegment = 811,             // int: -1 none
    QVR_MachineShuffleExchangeSegment = 812,   // int: -1 none
    QVR_MachineSector = 813,                   // int: -1 none
    QVR_MachineScheddState = 815,              // int: a QvrJobMgrState
    QVR_MachineStartdState = 835,              // char*
    QVR_MachineScheddTotalJobs = 837,          // int
    QVR_MachineStartdRunningJobs = 838,        // int
    QVR_MachineScheddRunsHere = 858,           // int
    QVR_MachineStartdRunsHere = 859,           // int
    QVR_MachineMachineGroupName = 860,         // char*
    QVR_MachineScheddStepPending = 861,        // int
    QVR_MachineScheddStepRemovePending = 862,  // int
    QVR_MachineScheddStepStarting = 863,       // int
    QVR_MachineScheddStepRunning = 864,        // int
    QVR_MachineIsland = 869,                   // char*

    // ---- Start daemon statistics (QrmStat) ----
    QVR_QrmStatCpuTotalUsage = 3400,                 // int64
    QVR_QrmStatCpuSnapshotUsage = 3401,              // int
    QVR_QrmStatMemorySnapshotUsage = 3402,           // int
    QVR_QrmStatMemoryHighWater = 3403,               // int64
    QVR_QrmStatVMemorySnapshotUsage = 3404,          // int64
    QVR_QrmStatVMemoryHighWater = 3405,              // int64
    QVR_QrmStatLargePageMemorySnapshotUsage = 3406,  // int

    // ---- Clusters (QvCluster) ----
    QVR_ClusterResourceManager = 3700,             // char*
    QVR_ClusterMachineAbsentList = 3701,           // char**
    QVR_ClusterScheddTotal = 3702,                 // int
    QVR_ClusterScheddAvailable = 3703,             // int
    QVR_ClusterJobStepsInQueue = 3704,             // int
    QVR_ClusterStartdTotal = 3705,                 // int
    QVR_ClusterStartdAvailable = 3706,             // int
    QVR_ClusterTasksRunning = 3707,                // int
    QVR_ClusterGetUnavailableMachineList = 3708,   // a list handle
    QVR_ClusterGetFirstUnavailableMachine = 3709,  // a machine, from a list handle
    QVR_ClusterGetNextUnavailableMachine = 3710,   // a machine, from a list handle

    // ---- Machine groups (QvMachineGroup) ----
    QVR_MachineGroupName = 3900,                     // char*
    QVR_MachineGroupScheddAvail = 3901,              // int
    QVR_MachineGroupScheddDown = 3902,               // int
    QVR_MachineGroupScheddDrained = 3903,            // int
    QVR_MachineGroupScheddDraining = 3904,           // int
    QVR_MachineGroupScheddRunning = 3905,            // int
    QVR_MachineGroupScheddTotal = 3906,              // int
    QVR_MachineGroupScheddTotalJobSteps = 3907,      // int
    QVR_MachineGroupScheddStepStarting = 3908,       // int
    QVR_MachineGroupScheddStepIdle = 3909,           // int
    QVR_MachineGroupScheddStepHeld = 3910,           // int
    QVR_MachineGroupScheddStepPending = 3911,        // int
    QVR_MachineGroupScheddStepRemovePending = 3912,  // int
    QVR_MachineGroupScheddStepUnexpanded = 3913,     // int
    QVR_MachineGroupScheddStepRemoved = 3914,        // int
    QVR_MachineGroupScheddStepCompleted = 3915,      // int
    QVR_MachineGroupScheddRunningJobs = 3916,        // int
    QVR_MachineGroupStartdAvail = 3917,              // int
    QVR_MachineGroupStartdDown = 3918,               // int
    QVR_MachineGroupStartdSuspend = 3919,            // int
    QVR_MachineGroupStartdIdle = 3920,               // int
    QVR_MachineGroupStartdRunning = 3921,            // int
    QVR_MachineGroupStartdBusy = 3922,               // int
    QVR_MachineGroupStartdTotal = 3923,              // int
    QVR_MachineGroupStartdTotalRunningTasks = 3924,  // int
    QVR_MachineGroupNumMachs = 3925,                 // int
    QVR_MachineGroupMachineList = 3926,              // char*
    QVR_MachineGroupFeatureList = 3927,              // char**
    QVR_MachineGroupClassList = 3928,                // char**
    QVR_MachineGroupMachineMode = 3929,              // char*
    QVR_MachineGroupMaxStarters = 3930,              // int
    QVR_MachineGroupPoolList = 3931,                 // int*
    QVR_MachineGroupPoolCount = 3932,                // int
    QVR_MachineGroupReservationPermitted = 3937,     // int
    QVR_MachineGroupExplicitMachineList = 3936,      // char**
    QVR_MachineGroupPrestartedStarters = 3938,       // int
    QVR_MachineGroupRegion = 3939,                   // char*
    QVR_MachineGroupMaxDstgStarters = 3940,          // int
    QVR_MachineGroupSpeed = 3941,                    // double
    QVR_MachineGroupIsland = 3942,                   // char*

    // ---- Job summary rows (JobSummary) ----
    QVR_JobSummaryName = 4000,            // char*
    QVR_JobSummaryRunningCount = 4001,    // int
    QVR_JobSummaryPendingCount = 4002,    // int
    QVR_JobSummaryWaitingCount = 4003,    // int
    QVR_JobSummaryHeldCount = 4004,       // int
    QVR_JobSummaryPreemptedCount = 4005,  // int
};

// QVR_MachineScheddState: the job-queue daemon's state as the commands
// count it.
enum QvrJobMgrState {
    QVR_JOB_MGR_AVAILABLE = 0,
    QVR_JOB_MGR_DRAINED = 1,
    QVR_JOB_MGR_DRAINING = 2,
    QVR_JOB_MGR_FLUSHED = 3,
    QVR_JOB_MGR_FLUSHING = 4,
    QVR_JOB_MGR_DOWN = 5,
    QVR_JOB_MGR_OTHER = 6
};

#endif
