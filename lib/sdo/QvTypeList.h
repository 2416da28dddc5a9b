// The one list of object types of the object model, read by the QV_Type
// enumeration and its name table. Each line is QV_TYPE(name, number): the
// enumerator is QV_<name>Type and type_to_string gives "<name>". Numbers are
// never reused: a retired type keeps its line. Free numbers are taken from
// the "assigned here" parts; 220 ends the range of the kinds the peers
// know (as a stanza kind it means "all"), and the numbers after it were
// assigned here, in blocks, to classes that came later (below 1000).
// The includer defines QV_TYPE and undefines it after (no include guard on
// purpose, so the file can be read once per use).
#ifndef QV_TYPE
#error "define QV_TYPE(name, number) before including sdo/QvTypeList.h"
#endif

// ---- Numbers the peers and the stores agree on ------------------------
QV_TYPE(Adapter, 0)
QV_TYPE(Class, 2)
QV_TYPE(Cluster, 3)
QV_TYPE(Group, 5)
QV_TYPE(Machine, 6)
QV_TYPE(User, 9)
QV_TYPE(CancelParms, 15)
QV_TYPE(CtlParms, 16)
QV_TYPE(Context, 17)
QV_TYPE(Credential, 18)
QV_TYPE(HoldParms, 28)
QV_TYPE(Integer, 29)
QV_TYPE(Job, 30)
QV_TYPE(PrioParms, 42)
QV_TYPE(QueryParms, 43)
QV_TYPE(Step, 50)
QV_TYPE(String, 55)
QV_TYPE(WmClusterAttribute, 76)
QV_TYPE(CkptParms, 83)
QV_TYPE(CkptUpdate, 84)
QV_TYPE(ModifyParms, 86)
QV_TYPE(Reservation, 100)
QV_TYPE(RemoteCmdParms, 110)
QV_TYPE(MCluster, 117)
QV_TYPE(MoveJobParms, 118)
QV_TYPE(MoveSpoolReturnData, 147)
QV_TYPE(JobStartOrder, 149)
QV_TYPE(HierJobCmd, 150)
QV_TYPE(HierMasterPort, 151)
QV_TYPE(MachineGroup, 176)
QV_TYPE(SchedulerRegistration, 186)
QV_TYPE(ResourceManagerAddJobEvent, 187)
QV_TYPE(ResourceManagerDeleteJobEvent, 188)
QV_TYPE(ResourceManagerJobStateChangeEvent, 189)
QV_TYPE(ResourceManagerMachineConfigEvent, 190)
QV_TYPE(ResourceManagerMachineUpdateEvent, 191)
QV_TYPE(ResourceManagerMachineDownEvent, 192)
QV_TYPE(ResourceManagerUpEvent, 193)
QV_TYPE(ResourceManagerDownEvent, 194)
QV_TYPE(ResourceManagerJobMgrUpEvent, 195)
QV_TYPE(ResourceManagerJobMgrDownEvent, 196)
QV_TYPE(ResourceManagerAllJobsEvent, 197)
QV_TYPE(ResourceManagerAllMachinesEvent, 198)
// 199 to 202 belong to classes of the peers that this code base does not
// carry; they stay unnamed and unassigned.
QV_TYPE(ResourceManagerUpdateStepEvent, 203)
QV_TYPE(ResourceManagerJobIdChangeEvent, 204)
QV_TYPE(JobKeySet, 205)
QV_TYPE(ResourceManagerUpdateAdapterEvent, 206)
QV_TYPE(JobSummary, 209)
QV_TYPE(MigrateParms, 215)
QV_TYPE(MigrateUpdate, 216)

// ---- Assigned here -------------------------------------------------------
// Value kinds of plain elements.
QV_TYPE(Int64, 56)
QV_TYPE(Float, 57)
QV_TYPE(Array, 58)
// Framework containers.
QV_TYPE(ContextList, 152)
QV_TYPE(AttributedSet, 153)
// Fair-share entries.
QV_TYPE(FairShareData, 154)
// Adapter kinds and configuration string lists.
QV_TYPE(SwitchAdapter, 155)
QV_TYPE(StripedAdapter, 156)
QV_TYPE(AggregateAdapter, 157)
QV_TYPE(InfiniBandAdapter, 158)
QV_TYPE(InfiniBandAdapterPort, 159)
QV_TYPE(HFIAdapter, 160)
QV_TYPE(Feature, 161)
// The job model's parts that travel only inside a job or a step.
QV_TYPE(Node, 162)
QV_TYPE(Task, 163)
QV_TYPE(TaskInstance, 164)
QV_TYPE(Status, 165)
QV_TYPE(Rusage, 166)
QV_TYPE(CpuUsage, 167)
QV_TYPE(NodeMachineUsage, 168)
QV_TYPE(StepVars, 169)
QV_TYPE(TaskVars, 170)
QV_TYPE(ClusterInfo, 171)
QV_TYPE(Limit, 172)
QV_TYPE(ReturnData, 173)
QV_TYPE(ModifyReturnData, 174)
QV_TYPE(RmEvent, 175)
// Configuration stanzas without a number of the peers.
QV_TYPE(Region, 177)
QV_TYPE(ConfigStringContainer, 178)
QV_TYPE(MachineGroupInstance, 179)
// A resource manager registration order.
QV_TYPE(RmRegistrationParms, 180)
// A step's usage by machine, dispatch and event.
QV_TYPE(MachineUsage, 181)
QV_TYPE(DispatchUsage, 182)
QV_TYPE(EventUsage, 183)
// An outside scheduler's step start.
QV_TYPE(RmStartJobStepParms, 184)

// The end of the range: not a class; as a stanza kind it means "all".
QV_TYPE(Max, 220)

// ---- Assigned here, past the end of the range -----------------------------
// A task's or node's consumable-resource requirement; a step's network usage.
QV_TYPE(ResourceReq, 320)
QV_TYPE(NetworkUsage, 321)
// The shape of a supercomputer block.
QV_TYPE(Shape5D, 322)
// The statistics of the configuration in force (QvConfigStats) and their
// database kind (QvConfigDBStats), which a master routes to configurators.
QV_TYPE(ConfigStats, 323)
QV_TYPE(ConfigDBStats, 324)
// A step's adapter requirement, its resource-set request and that request's
// processor-core part.
QV_TYPE(AdapterReq, 325)
QV_TYPE(RSetReq, 326)
QV_TYPE(PCoreReq, 327)
// A machine's consumable resource and one of its multi-chip modules.
QV_TYPE(Resource, 330)
QV_TYPE(Mcm, 331)
// A reservation request.
QV_TYPE(MakeReservationParms, 380)
// One file of a job's cluster input or output list.
QV_TYPE(ClusterFile, 390)
// The result of a submission or a move across clusters.
QV_TYPE(SubmitReturnData, 391)
// The replies of the queries another cluster asks (after 391, which later
// blocks may fill), a supercomputer machine, and a checkpoint's result
// returned to the cluster that ordered it.
QV_TYPE(QclusterReturnData, 400)
QV_TYPE(QmachineReturnData, 401)
QV_TYPE(QclassReturnData, 402)
QV_TYPE(QmachinegroupReturnData, 403)
QV_TYPE(QJobQueueSummaryReturnData, 404)
QV_TYPE(QMclusterReturnData, 405)
QV_TYPE(QJobReturnData, 406)
QV_TYPE(QhxReturnData, 407)
QV_TYPE(HxMachine, 408)
QV_TYPE(CkptReturnData, 409)
