// The command, reply and order records: every class through memory streams
// at each peer version (standard coding, and made by the context factory
// from its type), the constructors' defaults, what the destructors release
// or delete, the running transaction's filter, the hierarchical messages'
// traces and delivery, and the machine model's name tables.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "support/ObjectCoding.h"
#include "fwork/Machine.h"
#include "fwork/TransAction.h"
#include "job/CkptParms.h"
#include "job/CkptUpdateData.h"
#include "job/HXCData.h"
#include "job/HierJobCmd.h"
#include "job/HierMasterPort.h"
#include "job/JobKeys.h"
#include "job/Step.h"
#include "job/JobStartOrder.h"
#include "job/MigrateParms.h"
#include "job/MigrateUpdateData.h"
#include "job/ModifyReturnData.h"
#include "job/MoveSpoolReturnData.h"
#include "job/MoveJobParms.h"
#include "job/QueryParms.h"
#include "job/QvClusterAttribute.h"
#include "job/QvLimit.h"
#include "job/RemoteCmdParms.h"
#include "job/ReturnData.h"
#include "job/AddJobRmEvent.h"
#include "job/AllJobsRmEvent.h"
#include "job/AllMachinesRmEvent.h"
#include "job/ResourceManagerDownRmEvent.h"
#include "job/ResourceManagerUpRmEvent.h"
#include "sdo/ContextFactory.h"
#include "job/DeleteJobRmEvent.h"
#include "job/JobIdChangedRmEvent.h"
#include "job/JobMgrDownRmEvent.h"
#include "job/MachineDownRmEvent.h"
#include "job/MachineRmEvent.h"
#include "job/JobMgrUpRmEvent.h"
#include "job/JobStateChangeRmEvent.h"
#include "job/UpdateStepRmEvent.h"
#include "job/ProcId.h"
#include "job/QvHoldParms.h"
#include "job/QvModifyParms.h"
#include "job/CkptReturnData.h"
#include "job/QueryReturnData.h"
#include "job/RmEvent.h"
#include "job/SchedulerRegistrationManager.h"
#include "job/RmRegistrationParms.h"
#include "job/RmStartJobStepParms.h"
#include "job/SchedulerRegistration.h"
#include "job/StasisnetCkptParms.h"
#include "support/CapturePrinter.h"
#include "thread/Semaphore.h"
#include "thread/Thread.h"

namespace {

// Insertion order is kept, and the tests rely on it, because they compare encoded bytes in which a
// list's members appear in sequence. The conversion to string happens per item, so the literals
// need not outlive the call.
Vector<string> strings(std::initializer_list<const char*> items) {
    Vector<string> v;
    for (const char* s : items) v.insert(string(s));
    return v;
}

// Returns a new object on every call because the record it is given to deletes it; two records
// sharing one object would both delete it. The fields get distinct values, so two of them swapped
// in the coding would change the bytes.
RemoteCmdParms* sampleRemote() {
    RemoteCmdParms* r = new RemoteCmdParms();
    r->orig_cluster = "east";
    r->remote_cluster = "west";
    r->orig_user_name = "ann";
    r->orig_host_name = "h1";
    r->dest_host_name = "h9";
    r->local_outbound_schedd = "out1";
    r->remote_inbound_schedd = "in1";
    r->daemon_name = "schedd";
    r->socket_port = 9999;
    r->orig_cmd = 31;
    r->hostlist_hostname = "h5";
    return r;
}

// Fills the part of a command that CmdParms holds, so the samples of its subclasses also exercise
// the base fields that precede their own on the wire. The record becomes the owner of the remote
// parameters passed in the last line.
void fillCmd(CmdParms& c) {
    c.cmd = 94;
    c.user_id = 1001;
    c.user_name = "ann";
    // The top bit is set, so this value is negative when read as an int. PlainValueFilter
    // recognizes the array by this first member and by its size of two, so changing either changes
    // what that filter refuses.
    c.encryption_data.insert(0xdeadbeefu);
    c.encryption_data.insert(7u);
    c.remoteCmdParms(sampleRemote());
}

Context* sampleCkptParms() {
    CkptParms* p = new CkptParms(CMD_FROM_SCHEDD);
    fillCmd(*p);
    p->step_id = "h1.4.0";
    // PlainValueFilter refuses the integer 4242 wherever it meets it, so no other integer field of
    // this sample may have the same value.
    p->port = 4242;
    p->admin_cmd = 1;
    p->ckpt_time_limit.set(QvLimit::LIMIT_CKPT_TIME, 600, 300);
    p->ckpt_type_value = CkptParms::CKPT_AND_HOLD;
    p->wait_option_value = CkptParms::NO_WAIT;
    return p;
}

// The CmdParms fields are left as the constructor set them, unlike in sampleCkptParms. The object
// answers with the same type as a CkptParms, which is why the round-trip test treats it separately
// at the factory step.
Context* sampleStasisnetCkptParms() {
    StasisnetCkptParms* p = new StasisnetCkptParms();
    p->step_id = "h1.4.0";
    p->stasisnet_job_id = "sn-17";
    p->ckpt_dir = "/ckpt/x";
    p->credential(new Credential());
    p->soft_limit_exceeded = 1;
    p->stsn_ckpt_time_limit.set(QvLimit::LIMIT_CKPT_TIME, 60, 30);
    p->schedd_host = "h1";
    return p;
}

Context* sampleMigrateParms() {
    MigrateParms* p = new MigrateParms(CMD_FROM_SCHEDD);
    fillCmd(*p);
    p->step_id = "h1.4.0";
    p->migrateType(MigrateParms::MIGRATE_RESUME);
    p->stasisnet_job_id = "sn-17";
    p->port = 77;
    // The constructor sets wait_option to 1, so 0 is the value that shows the field really
    // travelled; a reader that ignored the entry would be left with 1.
    p->wait_option = 0;
    p->message_option = MigrateParms::MIGRATE_MESSAGE_VERBOSE;
    p->from_list = strings({"a", "b"});
    p->to_list = strings({"c"});
    p->reservation_id = "r.1";
    p->credential(new Credential());
    // Two members, so that the array's count and the boundary between one object and the next are
    // both part of the coding under test.
    p->cpu_usages.append(new CpuUsage());
    p->cpu_usages.append(new CpuUsage());
    return p;
}

Context* sampleMoveJobParms() {
    MoveJobParms* p = new MoveJobParms();
    p->job_id = "h1.4";
    p->cluster_name = "west";
    return p;
}

Context* sampleQueryParms() {
    QueryParms* p = new QueryParms();
    p->flag = 6;
    p->data_filter = 2;
    p->options = 3;
    p->user_list = strings({"ann", "bob"});
    p->host_list = strings({"h1"});
    p->job_list = strings({"h1.4"});
    p->step_list = strings({"h1.4.0"});
    p->etag_list = strings({"green"});
    p->enum_vector.insert(40001);
    p->enum_vector.insert(40002);
    return p;
}

// Returned as Context* to fit the round-trip table. Callers that need the registration's own
// methods cast it back with static_cast, which is valid because createNew made exactly that class.
Context* sampleRegistration() {
    SchedulerRegistration* r = SchedulerRegistration::createNew();
    r->schedulerId("sched-A");
    r->schedulerHostname("h3");
    r->schedulerPort(7000);
    // The fast path sends this time in 64 bits, so RegistrationFastPathAndName expects it as two
    // words, 0 and then 1700000000.
    r->registrationTime(1700000000L);
    return r;
}

Context* sampleRmRegistrationParms() {
    RmRegistrationParms* p = new RmRegistrationParms();
    p->user_name = "ann";
    p->registrationOp(RmRegistrationParms::UNREGISTER);
    p->registrationData(static_cast<SchedulerRegistration*>(sampleRegistration()));
    return p;
}

Context* sampleCkptUpdate() {
    CkptUpdateData* u = new CkptUpdateData();
    u->step_id = "h1.4.0";
    u->event(CkptUpdateData::CKPT_END);
    u->start_time = 100;
    u->end_time = 200;
    u->return_code = 1;
    u->ckpt_errno = 5;
    u->secondary_errno = 6;
    u->error_code = 7;
    u->ckptErrmsg("failed");
    u->wall_clock_used = 99;
    u->remoteParms(sampleRemote());
    return u;
}

Context* sampleMigrateUpdate() {
    MigrateUpdateData* u = new MigrateUpdateData();
    u->step_id = "h1.4.0";
    u->event(MigrateUpdateData::MIGRATE_END);
    u->start_time = 10;
    u->end_time = 20;
    u->migrate_status.insert(0);
    u->migrate_status.insert(1);
    u->return_code = MigrateUpdateData::MIGRATE_FAILED;
    u->to_list = strings({"c"});
    u->migrateMsg("moved");
    u->wall_clock_used = 3;
    u->stasisnet_job_id = "sn-17";
    // Differs from the constructor's UPDATE_FROM_SCHEDD, so the entry has to be read for the
    // second encoding to match the first.
    u->sendingProcess(MigrateUpdateData::UPDATE_FROM_MASTER);
    return u;
}

// Sets the ReturnData part that the replies share. Call it once per object, because messages()
// appends: a second call would leave "sent to CMsent to CM" in the text.
void fillReturn(ReturnData& r) {
    r.return_code = 0;
    r.dest_host_name = "h1";
    r.socket_port = 9000;
    r.data_type = FINAL_DATA;
    r.cmd = 35;
    r.flags = 1;
    // The constructor stamps the object with the current time. A fixed value replaces it so that
    // the sample's bytes do not depend on when the test runs.
    r.time_stamp = 1700000001LL;
    r.messages("sent to CM");
    r.cluster_name = "east";
}

Context* sampleReturnData() {
    ReturnData* r = new ReturnData(CMD_FROM_REMOTE_SCHEDD);
    fillReturn(*r);
    return r;
}

// A checkpoint's result home: the ReturnData fields, then the update.
Context* sampleCkptReturnData() {
    // The sampler returns Context*, but the constructor below needs the update's own class. The
    // cast is valid because sampleCkptUpdate creates a CkptUpdateData.
    CkptUpdateData* u = static_cast<CkptUpdateData*>(sampleCkptUpdate());
    CkptReturnData* r = new CkptReturnData(u, CMD_FROM_REMOTE_SCHEDD);
    fillReturn(*r);
    return r;
}

// The replies of the remote queries with an object or value of each list.
Context* sampleQueryReplies(int kind) {
    // The kind must be one of the five cases below, since r stays null for another value and
    // fillReturn then dereferences it. A new reply class therefore needs its case here before its
    // row in the round-trip table can call this function.
    ReturnData* r = nullptr;
    switch (kind) {
    case QV_QclassReturnDataType: {
        QclassReturnData* c = new QclassReturnData();
        c->class_names = strings({"small", "large"});
        c->maximum_slots.insert(4);
        c->free_slots.insert(2);
        c->class_constraints.insert(0);
        c->config_class_names = strings({"small"});
        r = c;
        break;
    }
    case QV_QJobQueueSummaryReturnDataType: {
        QJobQueueSummaryReturnData* s = new QJobQueueSummaryReturnData();
        s->job_summary_list.append(new JobSummary(string("alice")));
        r = s;
        break;
    }
    case QV_QhxReturnDataType: {
        QhxReturnData* h = new QhxReturnData();
        HxMachine* m = new HxMachine();
        m->name = "hx1";
        h->hx_list.append(m);
        r = h;
        break;
    }
    case QV_QMclusterReturnDataType: {
        QMclusterReturnData* m = new QMclusterReturnData();
        QvMCluster* c = new QvMCluster();
        c->setName("south");
        m->mcluster_list.append(c);
        m->gw_schedd_version = "1.0  RelWithDebInfo  today  6.1  230\n";
        r = m;
        break;
    }
    case QV_QclusterReturnDataType: {
        QclusterReturnData* q = new QclusterReturnData();
        QvCluster* c = new QvCluster();
        c->setName("south");
        q->cluster_list.append(c);
        r = q;
        break;
    }
    }
    // The common fields are filled once, after the switch, through the base pointer. Each case has
    // set only what its own class adds.
    fillReturn(*r);
    return r;
}

Context* sampleModifyReturnData() {
    ModifyReturnData* r = new ModifyReturnData();
    fillReturn(*r);
    r->step_id_list = strings({"h1.4.0", "h1.4.1"});
    // A negative number, so the array's members must keep their sign on the way through the
    // stream.
    r->ack_list.insert(-2);
    r->error_msg_list = strings({"no such step"});
    return r;
}

Context* sampleMoveSpoolReturnData() {
    MoveSpoolReturnData* r = new MoveSpoolReturnData();
    fillReturn(*r);
    r->job_id = "h1.4";
    r->delete_job = 1;
    return r;
}

// The first number is the hard limit and the second the soft one: here hard is 1500 and soft is
// 900.
Context* sampleLimit() { return new QvLimit(QvLimit::LIMIT_WALL_CLOCK, 1500, 900); }

// The base class is built directly with an event kind as its argument, so this row of the
// round-trip table covers the two entries that the derived events send first: the kind and the
// scheduler id.
Context* sampleRmEvent() {
    RmEvent* e = new RmEvent(QVR_RESOURCE_MGR_DOWN_EVENT);
    e->schedulerId("sched-A");
    return e;
}

Context* sampleAddJobRmEvent() {
    AddJobRmEvent* e = new AddJobRmEvent();
    e->schedulerId("sched-C");
    Job* job = new Job();
    job->id("h1.5");
    e->job(job);
    return e;
}

Context* sampleUpRmEvent() {
    RmEvent* e = new ResourceManagerUpRmEvent();
    e->schedulerId("sched-U");
    return e;
}

// Works for an event class that has a static createNew and a machineName setter. The round-trip
// table instantiates it for the job manager up, job manager down and machine down events; a class
// without these members fails to compile here.
template <class Event>
Context* sampleJobMgrRmEvent() {
    Event* e = Event::createNew();
    e->machineName("h7");
    return e;
}

// For events that carry their machines in a router. The host is added by name, and the scheduler
// id is left empty.
template <class Event>
Context* sampleMachineRmEvent() {
    Event* e = Event::createNew();
    e->machineRouter().addHost("h3");
    return e;
}

// Adds one machine by host name and the other as a Machine object, so both ways of filling the
// list are used. The order h1, h2 matters: the factory test reads them back by index.
Context* sampleAllMachinesRmEvent() {
    AllMachinesRmEvent* e = new AllMachinesRmEvent();
    e->schedulerId("sched-M");
    e->addHost("h1");
    e->addMachine(Machine::get_machine("h2"));
    return e;
}

Context* sampleUpdateStepRmEvent() {
    UpdateStepRmEvent* e = new UpdateStepRmEvent();
    e->schedulerId("sched-F");
    Step* step = new Step();
    step->id("h1.5.0");
    e->step(step);
    return e;
}

// Two jobs, so that the count and the order can be checked after decoding:
// EventsCompactCodingReadsBack expects a count of 2 and "h1.7" at index 1.
Context* sampleAllJobsRmEvent() {
    AllJobsRmEvent* e = new AllJobsRmEvent();
    e->schedulerId("sched-D");
    for (const char* id : {"h1.6", "h1.7"}) {
        Job* job = new Job();
        job->id(id);
        e->addJob(job);
    }
    return e;
}

Context* sampleDeleteJobRmEvent() {
    DeleteJobRmEvent* e = new DeleteJobRmEvent();
    e->schedulerId("sched-B");
    e->jobId("h1.4@h1");
    return e;
}

Context* sampleJobIdChangedRmEvent() {
    JobIdChangedRmEvent* e = JobIdChangedRmEvent::createNew();
    e->schedulerId("sched-E");
    e->oldJobId = "h1.4@h1";
    e->newJobId = "h2.17@h2";
    e->newJobMgr = "h2";
    for (const char* id : {"h1.4.0@h1", "h1.4.1@h1"}) e->oldStepList.insert(string(id));
    for (const char* id : {"h2.17.0@h2", "h2.17.1@h2"}) e->newStepList.insert(string(id));
    return e;
}

Context* sampleJobStateChangeRmEvent() {
    JobStateChangeRmEvent* e = JobStateChangeRmEvent::createNew();
    e->schedulerId("sched-D");
    e->step_id = "h1.4.0@h1";
    // The event stores the state as the API numbers it, so the step's internal state goes through
    // the conversion first. Assigning Step::STATE_IDLE directly would put a number of the other
    // enumeration in the field.
    e->new_state = state_to_qvr_step_state(Step::STATE_IDLE);
    e->rejecting_machine = "h2";
    e->state_flags = QVR_JOB_STEP_REJECTED;
    e->completion_date = 1700000000;
    e->completion_code = 3;
    return e;
}

Context* sampleHoldParms() {
    QvHoldParms* p = new QvHoldParms(CMD_FROM_SCHEDD);
    fillCmd(*p);
    p->hold_type = QV_HOLD_REL_MOVE_JOB;
    p->step_list.insert(string("h1.4.0"));
    p->job_list.insert(string("h1.5"));
    p->user_list.insert(string("u1"));
    p->host_list.insert(string("h2"));
    // The line break inside the text must arrive unchanged, since the two encodings are compared
    // byte by byte.
    p->message = "held\nfor a reason";
    p->send_time = 1700000001;
    return p;
}

Context* sampleJobStartOrder() {
    JobStartOrder* o = new JobStartOrder(1);
    o->setJob(new Job());
    // The buffer has zero bytes in the middle and at the end, so it has to travel by its length.
    // Its sizeof is 5, while strlen would stop after 1, and the bytes behind the first zero would
    // be lost.
    static const char bytes[] = {'j', 0, 'b', '\n', 0};
    o->setJobBuffer(bytes, sizeof(bytes));
    o->step_id = "h1.4.0";
    o->failed_machine = "h7";
    // A new order reports 0 here, so 220 shows that the version is carried over.
    o->oldest_qv_version = 220;
    o->addErrorMachine("h7", HierarchicalData::HIC_COMM_ERROR);
    return o;
}

Context* sampleHierJobCmd() {
    HierJobCmd* c = new HierJobCmd();
    c->step_id = "h1.4.0";
    c->command = 56;
    c->dispatch_time = 1700000002LL;
    c->not_sent = strings({"h2", "h3"});
    c->adapter_preemptable = 1;
    c->signal(9);
    return c;
}

// Gives null if the machine found under the name is not a QvMachine. sampleClusterAttribute
// dereferences the result at once, so it depends on the machine table handing out that class.
QvMachine* filedMachine(const char* name) { return dynamic_cast<QvMachine*>(Machine::get_machine(name)); }

Context* sampleClusterAttribute() {
    QvClusterAttribute* a = QvClusterAttribute::createNew();
    // The cursor is passed to each insertion and then names the entry whose attribute is wanted.
    // The state is therefore set between the two insertions, while c still belongs to the first
    // machine; after the second one it would reach the other entry.
    MachineStatusSet::cursor_t c = nullptr;
    a->machineStatus().insert_last(*filedMachine("records-test-a"), c);
    a->machineStatus().attribute(c)->state(Status::STATE_RUNNING);
    a->machineStatus().insert_last(*filedMachine("records-test-b"), c);
    a->machine_names = strings({"records-test-a", "records-test-b"});
    a->not_sent_names = strings({"records-test-b"});
    return a;
}

Context* sampleHierMasterPort() {
    HierMasterPort* m = new HierMasterPort();
    m->step_id = "h1.4.0";
    m->port = 5555;
    m->master_host = "h1";
    return m;
}

// Two machines (the second without a task list) and one network usage.
Context* sampleRmStartJobStepParms() {
    RmStartJobStepParms* p = new RmStartJobStepParms();
    fillCmd(*p);
    // 65535 is the highest processor number that verify_content accepts, as the refusal of 65536
    // in a later test shows. The first task has two processors and the second has one, so a reader
    // must use the counts to divide the flat list.
    int cpus0[] = {0, 1}, cpus1[] = {65535};
    qvr_task_data tasks[] = {{0, 2, cpus0}, {7, 1, cpus1}};
    // The second machine reports 4 tasks but has no list of them. The count and the presence of a
    // list are separate facts, and both must survive the trip: a reader that took task ids for h2
    // would find none left.
    qvr_machine_data machines[] = {{(char*)"h1", 2, tasks}, {(char*)"h2", 4, nullptr}};
    // The network id needs more than 32 bits: its high word is 1 and its low word 2, so a coding
    // that cut it to 32 bits would return 2. The small numbers differ from one another, so
    // exchanged fields would show.
    qvr_network_usage usage = {0x100000002ull, 2, 3, 4, (char*)"mpi", QVR_US_MODE, QVR_MULTILINK_NETWORK, 5, 6, 7};
    qvr_job_step_resouce r = {2, machines, 1, &usage};
    p->step_id = "h1.4.0";
    p->flag = 3;
    // Everything that r points to is a local array or object of this function. setResource must
    // have copied it before the function returns, because the tests encode and verify the
    // parameters afterwards.
    p->setResource(r);
    return p;
}

// Operations with a value of each kind: a 64-bit, a 32-bit and a string.
Context* sampleModifyParms() {
    QvModifyParms* p = new QvModifyParms();
    fillCmd(*p);
    // The operation number carries the hard-limit flag in the same word, so both must come through
    // together. The value 1 << 40 does not fit in 32 bits and checks that the element keeps its
    // 64-bit kind.
    p->addOperation(WCLIMIT_ADD_MIN | QvModifyParms::MODIFY_HARD_LIMIT, Element::allocate_int64(1LL << 40));
    p->addOperation(SYSPRIO, Element::allocate_int(-3));
    p->addOperation(ACCOUNT_NO, Element::allocate_string("acct"));
    p->step_ids.insert(string("h1.4.0"));
    p->step_ids.insert(string("h1.4.1"));
    p->strings.insert(string("other"));
    p->messages = "why";
    return p;
}

// The encoding of `record` at a peer version.
Bytes encodeAt(int version, Context& record) {
    // The peer version is set before route runs, because route writes to a stream that already has
    // to know its peer. The lambda turns route's return value of 1 into the success that encoded()
    // is told about.
    return encoded([&](QvStream& s) {
        s.peerVersion(version);
        return record.route(s) == 1;
    });
}

// Frees an object that nobody else holds. A new object counts no references, so the count goes
// from 0 to 1 and back to 0, and reaching 0 deletes it. If another holder has a reference the
// object survives. It must be on the heap.
void release(Context* c) {
    c->get_ref("test");
    c->rel_ref("test");
}

}  // namespace

// ---- Round trips ---------------------------------------------------------

TEST(RecordsTest, EveryClassReadsBackWhatItSentAtEachPeerVersion) {
    // One row per class: the name used in failure messages, the type it announces on the wire, a
    // maker for a filled object and a maker for a new one. A new record class is covered by adding
    // a row here and a sampler above.
    struct Case {
        const char* name;
        int type;
        std::function<Context*()> sample;
        std::function<Context*()> empty;
    } cases[] = {
        {"CkptParms", QV_CkptParmsType, sampleCkptParms, [] { return new CkptParms(); }},
        {"StasisnetCkptParms", QV_CkptParmsType, sampleStasisnetCkptParms, [] { return new StasisnetCkptParms(); }},
        {"MigrateParms", QV_MigrateParmsType, sampleMigrateParms, [] { return new MigrateParms(); }},
        {"MoveJobParms", QV_MoveJobParmsType, sampleMoveJobParms, [] { return new MoveJobParms(); }},
        {"QueryParms", QV_QueryParmsType, sampleQueryParms, [] { return new QueryParms(); }},
        {"RmRegistrationParms", QV_RmRegistrationParmsType, sampleRmRegistrationParms, [] { return new RmRegistrationParms(); }},
        {"RemoteCmdParms", QV_RemoteCmdParmsType, [] { return sampleRemote(); }, [] { return new RemoteCmdParms(); }},
        {"SchedulerRegistration", QV_SchedulerRegistrationType, sampleRegistration,
         [] { return SchedulerRegistration::createNew(); }},
        {"CkptUpdateData", QV_CkptUpdateType, sampleCkptUpdate, [] { return new CkptUpdateData(); }},
        {"MigrateUpdateData", QV_MigrateUpdateType, sampleMigrateUpdate, [] { return new MigrateUpdateData(); }},
        {"ReturnData", QV_ReturnDataType, sampleReturnData, [] { return new ReturnData(); }},
        {"ModifyReturnData", QV_ModifyReturnDataType, sampleModifyReturnData, [] { return new ModifyReturnData(); }},
        {"MoveSpoolReturnData", QV_MoveSpoolReturnDataType, sampleMoveSpoolReturnData,
         [] { return new MoveSpoolReturnData(); }},
        {"CkptReturnData", QV_CkptReturnDataType, sampleCkptReturnData, [] { return new CkptReturnData(); }},
        {"QclassReturnData", QV_QclassReturnDataType, [] { return sampleQueryReplies(QV_QclassReturnDataType); },
         [] { return new QclassReturnData(); }},
        {"QJobQueueSummaryReturnData", QV_QJobQueueSummaryReturnDataType,
         [] { return sampleQueryReplies(QV_QJobQueueSummaryReturnDataType); },
         [] { return new QJobQueueSummaryReturnData(); }},
        {"QhxReturnData", QV_QhxReturnDataType, [] { return sampleQueryReplies(QV_QhxReturnDataType); },
         [] { return new QhxReturnData(); }},
        {"QMclusterReturnData", QV_QMclusterReturnDataType,
         [] { return sampleQueryReplies(QV_QMclusterReturnDataType); }, [] { return new QMclusterReturnData(); }},
        {"QclusterReturnData", QV_QclusterReturnDataType, [] { return sampleQueryReplies(QV_QclusterReturnDataType); },
         [] { return new QclusterReturnData(); }},
        {"QvLimit", QV_LimitType, sampleLimit, [] { return new QvLimit(); }},
        {"RmEvent", QV_RmEventType, sampleRmEvent, [] { return RmEvent::createNew(); }},
        {"AddJobRmEvent", QV_ResourceManagerAddJobEventType, sampleAddJobRmEvent,
         [] { return AddJobRmEvent::createNew(); }},
        {"DeleteJobRmEvent", QV_ResourceManagerDeleteJobEventType, sampleDeleteJobRmEvent,
         [] { return DeleteJobRmEvent::createNew(); }},
        {"JobIdChangedRmEvent", QV_ResourceManagerJobIdChangeEventType, sampleJobIdChangedRmEvent,
         [] { return JobIdChangedRmEvent::createNew(); }},
        {"AllJobsRmEvent", QV_ResourceManagerAllJobsEventType, sampleAllJobsRmEvent,
         [] { return AllJobsRmEvent::createNew(); }},
        {"ResourceManagerUpRmEvent", QV_ResourceManagerUpEventType, sampleUpRmEvent,
         [] { return ResourceManagerUpRmEvent::createNew(); }},
        {"AllMachinesRmEvent", QV_ResourceManagerAllMachinesEventType, sampleAllMachinesRmEvent,
         [] { return AllMachinesRmEvent::createNew(); }},
        {"JobMgrUpRmEvent", QV_ResourceManagerJobMgrUpEventType, sampleJobMgrRmEvent<JobMgrUpRmEvent>,
         [] { return JobMgrUpRmEvent::createNew(); }},
        {"JobMgrDownRmEvent", QV_ResourceManagerJobMgrDownEventType, sampleJobMgrRmEvent<JobMgrDownRmEvent>,
         [] { return JobMgrDownRmEvent::createNew(); }},
        {"MachineDownRmEvent", QV_ResourceManagerMachineDownEventType, sampleJobMgrRmEvent<MachineDownRmEvent>,
         [] { return MachineDownRmEvent::createNew(); }},
        {"MachineConfigRmEvent", QV_ResourceManagerMachineConfigEventType, sampleMachineRmEvent<MachineConfigRmEvent>,
         [] { return MachineConfigRmEvent::createNew(); }},
        {"MachineUpdateRmEvent", QV_ResourceManagerMachineUpdateEventType, sampleMachineRmEvent<MachineUpdateRmEvent>,
         [] { return MachineUpdateRmEvent::createNew(); }},
        {"MachineUpdateAdapterRmEvent", QV_ResourceManagerUpdateAdapterEventType,
         sampleMachineRmEvent<MachineUpdateAdapterRmEvent>, [] { return MachineUpdateAdapterRmEvent::createNew(); }},
        {"JobStateChangeRmEvent", QV_ResourceManagerJobStateChangeEventType,
         sampleJobStateChangeRmEvent, [] { return JobStateChangeRmEvent::createNew(); }},
        {"UpdateStepRmEvent", QV_ResourceManagerUpdateStepEventType, sampleUpdateStepRmEvent,
         [] { return UpdateStepRmEvent::createNew(); }},
        {"QvHoldParms", QV_HoldParmsType, sampleHoldParms, [] { return new QvHoldParms(); }},
        {"RmStartJobStepParms", QV_RmStartJobStepParmsType, sampleRmStartJobStepParms,
         [] { return new RmStartJobStepParms(); }},
        {"QvModifyParms", QV_ModifyParmsType, sampleModifyParms, [] { return new QvModifyParms(); }},
        {"JobStartOrder", QV_JobStartOrderType, sampleJobStartOrder, [] { return new JobStartOrder(); }},
        {"HierJobCmd", QV_HierJobCmdType, sampleHierJobCmd, [] { return new HierJobCmd(); }},
        {"HierMasterPort", QV_HierMasterPortType, sampleHierMasterPort, [] { return new HierMasterPort(); }},
        {"QvClusterAttribute", QV_WmClusterAttributeType, sampleClusterAttribute,
         [] { return QvClusterAttribute::createNew(); }},
    };
    for (const Case& c : cases) {
        Context* sample = c.sample();
        // The factory step below looks the class up by this type, so a wrong row must stop the
        // test here. ASSERT leaves the whole test function, not just the current row.
        ASSERT_EQ(c.type, sample->sub_type()) << c.name;
        Context* blank = c.empty();
        Bytes blankBytes = encodeAt(230, *blank);
        // The same sample is encoded at each of the four versions, so encoding must not change the
        // object.
        for (int version : {99, 150, 200, 230}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(version));
            Bytes sent = encodeAt(version, *sample);
            EXPECT_NE(blankBytes, sent);  // the sample differs from a new object

            // Read into a new object of the class, in place.
            Context* back = c.empty();
            {
                // The stream has its own block and ends before the object is encoded again, so the
                // second encoding depends only on what the object kept. The reader is set to the
                // same peer version as the writer; a different one could expect other fields.
                DecodeStream in(sent);
                (*in).peerVersion(version);
                EXPECT_EQ(1, back->route(*in));
                // Success alone does not show that the reader stopped in the right place. Bytes
                // left over here would be taken for the start of the next message on a real
                // connection.
                EXPECT_TRUE(in.atEnd());
            }
            // The comparison goes through a second encoding instead of field by field, so a new
            // field that is written but not read back fails here without a change to the test.
            EXPECT_EQ(sent, encodeAt(version, *back));
            release(back);

            // Made by the context factory from the type (a type shared by a
            // subclass makes the installed class, which reads the fields it
            // knows and skips the others).
            if (c.type == QV_ContextType || std::string(c.name) == "StasisnetCkptParms") continue;
            // A new stream is needed because the first one has been read to its end.
            DecodeStream in(sent);
            (*in).peerVersion(version);
            Element* made = nullptr;
            // Here the reader is not given an object: route_decode takes the type from the first
            // word, has the object made and reads the fields into it. The ASSERT guards the
            // dereferences below.
            ASSERT_EQ(1, Element::route_decode(*in, made));
            EXPECT_TRUE(in.atEnd());
            ASSERT_NE(nullptr, made);
            EXPECT_EQ(c.type, made->sub_type());
            EXPECT_EQ(sent, encodeAt(version, *static_cast<Context*>(made)));
            release(static_cast<Context*>(made));
        }
        // Released after the inner loop, since both are used at every version.
        release(blank);
        release(sample);
    }
}

TEST(RecordsTest, TheWaitingHostIsNeverTakenFromThePeer) {
    // Where a result goes is the receiver's to decide from the connection.
    CkptParms c;
    c.requester_host = "elsewhere";
    MigrateParms m;
    m.command_host = "elsewhere";
    Bytes ckpt = encodeAt(230, c);
    Bytes migrate = encodeAt(230, m);
    // The strings are built from the byte range, not from a C string, so the search goes past the
    // zero bytes that the coding is full of. The text would be found as it stands, because XDR
    // strings are not transformed.
    EXPECT_EQ(std::string::npos, std::string(ckpt.begin(), ckpt.end()).find("elsewhere"));
    EXPECT_EQ(std::string::npos, std::string(migrate.begin(), migrate.end()).find("elsewhere"));
    // And an entry under the reserved ids is read past, not stored.
    Bytes sent = words({QV_CkptParmsType, QV_VarCkptParmsRequesterHost, 55}) + xdrString("evil") + words({0});
    CkptParms back;
    DecodeStream in(sent);
    EXPECT_EQ(1, back.route(*in));
    EXPECT_STREQ("", back.requester_host.c_str());
}

TEST(RecordsTest, FieldsGoInTableOrderBaseFirstAndEmptyObjectsAreLeftOut) {
    // A MoveJobParms: the CmdParms fields, then its own; no remote
    // parameters, so no 74001 entry.
    MoveJobParms p(CMD_FROM_SCHEDD);
    p.cmd = 143;
    p.job_id = "j";
    p.cluster_name = "c";
    // After the type, each entry is an id, a kind and a value; a closing 0 ends the record. So
    // 3001, 29, 143 is cmd. An empty array still goes out as 58 with count 0 and an empty string
    // as 55 with length 0; a null object is what gets no entry. 3003 after 3006 shows that the
    // order is the table's and not numeric.
    Bytes expected = words({QV_MoveJobParmsType, 3001, 29, 143, 3002, 29, 0, 3005, 58, 0, 3006, 55, 0, 3003, 29,
                            CMD_FROM_SCHEDD, 84001, 55}) +
                     xdrString("j") + words({84002, 55}) + xdrString("c") + words({0});
    EXPECT_EQ(expected, encodeAt(230, p));
}

// ---- Defaults -------------------------------------------------------------

TEST(RecordsTest, ConstructorsGiveTheirDocumentedDefaults) {
    MigrateParms m(CMD_FROM_SCHEDD);
    EXPECT_EQ(CMD_FROM_SCHEDD, m.cmdType());
    EXPECT_EQ(MigrateParms::MIGRATE_START, m.migrateType());
    EXPECT_EQ(-1, m.port);
    EXPECT_EQ(1, m.wait_option);
    EXPECT_EQ(0, m.message_option);
    // Sizes are not negative, so a sum of 0 means that the three lists are empty.
    EXPECT_EQ(0, m.from_list.size() + m.to_list.size() + m.cpu_usages.size());
    EXPECT_EQ(nullptr, m.credential());
    EXPECT_STREQ("", m.step_id.c_str());
    EXPECT_STREQ("", m.reservation_id.c_str());

    CkptParms c;
    EXPECT_EQ(CMD_FROM_USER, c.cmdType());
    EXPECT_EQ(-1, c.port);
    EXPECT_EQ(0, c.admin_cmd);
    EXPECT_EQ(CkptParms::CKPT_AND_CONTINUE, c.ckptType());
    EXPECT_EQ(CkptParms::WAIT, c.waitOption());
    EXPECT_EQ(QvLimit::LIMIT_CKPT_TIME, c.ckpt_time_limit.resource);
    EXPECT_EQ(-1, c.ckpt_time_limit.hard);
    EXPECT_EQ(-1, c.ckpt_time_limit.soft);
    EXPECT_STREQ("checkpoint time", c.ckpt_time_limit.name.c_str());
    EXPECT_STREQ("CKPT_AND_CONTINUE", c.typeName());
    // A number outside the enumeration, as a peer could send it. The name lookup must give a text
    // for it instead of indexing past its names.
    c.ckpt_type_value = 42;
    EXPECT_STREQ("UNKNOWN", c.typeName());

    StasisnetCkptParms s;
    EXPECT_EQ(0, s.soft_limit_exceeded);
    EXPECT_EQ(QvLimit::LIMIT_CKPT_TIME, s.stsn_ckpt_time_limit.resource);
    EXPECT_EQ(nullptr, s.credential());

    RemoteCmdParms r;
    EXPECT_EQ(-1, r.socket_port);
    EXPECT_EQ(-1, r.orig_cmd);
    EXPECT_EQ(0, r.orig_cluster.length() + r.hostlist_hostname.length() + r.daemon_name.length());

    // The clock is read before and after the construction, so the object's own stamp must lie
    // between the two, ends included. If all three readings fall in the same second they are
    // equal, which is why the checks use less-or-equal and greater-or-equal.
    long long before = (long long)time(nullptr);
    ModifyReturnData d;
    long long after = (long long)time(nullptr);
    EXPECT_EQ(CMD_FROM_LOCAL_SCHEDD, d.cmd_source);
    EXPECT_EQ(-1, d.return_code);
    EXPECT_EQ(-1, d.socket_port);
    EXPECT_EQ(0, d.data_type);
    EXPECT_EQ(0, d.cmd);
    EXPECT_STREQ("", d.messages().c_str());
    EXPECT_LE(before, d.time_stamp);
    EXPECT_GE(after, d.time_stamp);
    EXPECT_EQ(0, d.step_id_list.size() + d.ack_list.size() + d.error_msg_list.size());
    // The setter adds to the text that is there instead of replacing it: "a" and then "b" give
    // "ab". Code that wants to replace a reply's message cannot use it for that.
    d.messages("a");
    d.messages("b");
    EXPECT_STREQ("ab", d.messages().c_str());

    // createNew returns a heap object, so this one is released at the end of its checks, while the
    // objects declared as locals go with the function.
    SchedulerRegistration* reg = SchedulerRegistration::createNew();
    EXPECT_EQ(0, reg->schedulerId().length() + reg->schedulerHostname().length());
    EXPECT_EQ(0, reg->schedulerPort());
    EXPECT_EQ(0L, reg->registrationTime());
    EXPECT_EQ(1, reg->queueEnabled());
    release(reg);

    CkptUpdateData cu;
    EXPECT_EQ(CkptUpdateData::CKPT_START, cu.event());
    EXPECT_STREQ("CKPT_START", cu.eventName());
    EXPECT_EQ(0, cu.return_code + cu.start_time + cu.end_time + cu.ckpt_errno);
    MigrateUpdateData mu;
    EXPECT_EQ(MigrateUpdateData::UPDATE_FROM_SCHEDD, mu.sendingProcess());
    EXPECT_EQ(0, mu.return_code + mu.wall_clock_used);

    QueryParms q;
    EXPECT_EQ(CMD_FROM_USER, q.cmdType());
    EXPECT_EQ(0, q.enum_vector.size());
    JobStartOrder o;
    EXPECT_EQ(0, o.get_oldest_qv_version());
    EXPECT_STREQ("JobStartOrder", o.type_name());
    HierJobCmd hj;
    EXPECT_STREQ("HierJobCmd", hj.type_name());
    HierMasterPort hm;
    EXPECT_STREQ("HierMasterPort", hm.type_name());
    HierarchicalData plain;
    EXPECT_EQ(0, plain.get_oldest_qv_version());
    RmEvent up(QVR_RESOURCE_MGR_UP_EVENT);
    EXPECT_EQ(QVR_RESOURCE_MGR_UP_EVENT, up.eventType());
    EXPECT_STREQ("", up.schedulerId().c_str());

    JobKeys keys;
    EXPECT_FALSE(keys.job_key_base_set);
    EXPECT_EQ(-1, keys.last_assigned_key);
    // One bit per key. The bit's index is the key's distance from the base, so with base 1000 the
    // bits stand for the keys 1000 to 66535.
    EXPECT_EQ(65536, keys.job_keys.size());
    keys.setJobKeyBase(0x10000);
    EXPECT_TRUE(keys.job_key_base_set);
    EXPECT_EQ(0x10000, keys.job_key_base);
}

// The walk through the table, with base 1000: 1000 and 1001 are handed out, 1002 is skipped
// because it was recorded, and 1003 follows. After one return 1002 is still held by its second
// holder. After the next return it is free, and so is 1000, yet the next key is 1005, because the
// search goes on from the last key given.
TEST(RecordsTest, JobKeysAreHandedOutOnceAndDuplicatesCounted) {
    JobKeys keys;
    Step step;
    EXPECT_EQ(-1, keys.createJobKey(&step)) << "no key before the resource manager gives the base";
    keys.setJobKeyBase(1000);
    keys.recordJobKey(&step, 1002);  // read back from the store
    keys.recordJobKey(&step, 1002);  // a second step with the same key
    // Below the base, so its distance would be -1 and there is no bit for it. If it were not
    // ignored, it would touch storage outside the table or mark a wrong key.
    keys.recordJobKey(&step, 999);   // outside the range: ignored
    struct Op {
        char what;  // c: create, r: return
        int key;    // the key given back, or the one expected
    } ops[] = {{'c', 1000}, {'c', 1001}, {'c', 1003}, {'r', 1002}, {'c', 1004},
               {'r', 1002}, {'r', 1000}, {'c', 1005}};
    for (const Op& op : ops) {
        if (op.what == 'r') {
            keys.returnJobKey(&step, op.key);
            continue;
        }
        EXPECT_EQ(op.key, keys.createJobKey(&step));
        // createJobKey does two things that must agree: it returns the key and it stores the same
        // key in the step.
        EXPECT_EQ(op.key, step.jobKey());
    }
    // 1002 is free once both holders gave it back; the walk goes on from
    // the last key and comes round to the free ones.
    EXPECT_FALSE(keys.job_keys.test(2));
    EXPECT_FALSE(keys.job_keys.test(0));
    // At this point 1001, 1003, 1004 and 1005 are held, so 65536 - 4 = 65532 keys are free. The
    // bound in the loop ends the test if the keys were handed out without end; the count would
    // then miss the expected value.
    int handed = 0;
    while (keys.createJobKey(&step) != -1 && handed < JobKeys::KEY_COUNT) handed++;
    EXPECT_EQ(JobKeys::KEY_COUNT - 4, handed) << "every free key once, then none";
    // Asking again after the table is full still gives -1, so the failed search has not changed
    // which keys are held.
    EXPECT_EQ(-1, keys.createJobKey(&step));
}

// ---- Ownership ------------------------------------------------------------

namespace {

// Counted objects that tell when they go.
template <class T>
struct Tracked : public T {
    // Each class T gets a counter of its own, so live jobs and live credentials are counted apart.
    // The override on the destructor compiles only if T's destructor is virtual, which is also
    // what makes a delete through a base pointer reach this count.
    static std::atomic<int> live;
    Tracked() { live++; }
    ~Tracked() override { live--; }
};
template <class T>
std::atomic<int> Tracked<T>::live{0};

// The remote parameters are deleted by their record and not reference-counted in these tests, so
// the number of live objects is the evidence that they went.
struct TrackedRemote : public RemoteCmdParms {
    static std::atomic<int> live;
    TrackedRemote() { live++; }
    ~TrackedRemote() override { live--; }
};
std::atomic<int> TrackedRemote::live{0};

}  // namespace

TEST(RecordsTest, DestructorsReleaseReferencesAndDeleteWhatTheyOwn) {
    // Each holder keeps one reference of the test's; the record's own goes
    // with the record, and what it owns outright is deleted.
    Tracked<Credential>* credential = new Tracked<Credential>();
    Tracked<CpuUsage>* usage = new Tracked<CpuUsage>();
    Tracked<Job>* job = new Tracked<Job>();
    // The test takes a reference of its own to the three counted objects. Without it they would be
    // deleted with the first record that lets go, and reading their counts afterwards would touch
    // freed memory.
    job->get_ref("test");
    credential->get_ref("test");
    usage->get_ref("test");
    {
        MigrateParms* m = new MigrateParms();
        m->credential(credential);
        m->cpu_usages.append(usage);
        m->cpu_usages.append(nullptr);  // a null entry is kept and skipped
        m->remoteCmdParms(new TrackedRemote());
        // One reference is the test's and the other the record's. Setting the credential and
        // appending the usage each take a reference; the caller does not hand over its own.
        EXPECT_EQ(2, credential->display_ref());
        EXPECT_EQ(2, usage->display_ref());
        EXPECT_EQ(1, TrackedRemote::live.load());
        // The record's count returns to 0 here, which runs its destructor. The shared objects then
        // drop from 2 to 1, while the remote parameters, which have no other holder, are gone.
        release(m);
    }
    EXPECT_EQ(1, credential->display_ref());
    EXPECT_EQ(1, usage->display_ref());
    EXPECT_EQ(0, TrackedRemote::live.load());

    {
        CkptUpdateData* u = new CkptUpdateData();
        u->remoteParms(new TrackedRemote());
        u->remoteParms(new TrackedRemote());  // the first is deleted now
        EXPECT_EQ(1, TrackedRemote::live.load());
        release(u);
    }
    EXPECT_EQ(0, TrackedRemote::live.load());

    {
        // The same pattern for two further holders. The credential was let go by the first record
        // and is back at 1, so it can be given to another record, which raises it to 2 again.
        JobStartOrder* o = new JobStartOrder();
        o->setJob(job);
        StasisnetCkptParms* s = new StasisnetCkptParms();
        s->credential(credential);
        EXPECT_EQ(2, job->display_ref());
        EXPECT_EQ(2, credential->display_ref());
        release(o);
        release(s);
    }
    EXPECT_EQ(1, job->display_ref());
    EXPECT_EQ(1, credential->display_ref());
    // These are the last references, so each call deletes its object and the three live counters
    // come to 0.
    credential->rel_ref("test");
    usage->rel_ref("test");
    job->rel_ref("test");
    EXPECT_EQ(0, Tracked<Credential>::live.load() + Tracked<CpuUsage>::live.load() + Tracked<Job>::live.load());
}

TEST(RecordsTest, HostileInputLeavesNothingBehind) {
    // Objects of the wrong class where a record's object belongs, and a list
    // member of the wrong class, are refused and freed.
    struct Case {
        // The first three inputs are complete down to the closing zeros, so it is the wrong kind
        // or class that makes them fail and not a short read. In the CPU-usage array the string is
        // the second of two members, so the refusal comes with the array partly read. The last
        // input announces five strings and ends there, so the reader must not trust the count.
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"a limit where the remote parameters belong",
         words({QV_CkptUpdateType, QV_VarCkptUpdateRemoteParms}) + words({QV_LimitType, 0, 0})},
        {"a CPU-usage array holding a string",
         words({QV_MigrateParmsType, QV_VarMigrateParmsCpuUsages, 58, 2, 17, 0, 55}) + xdrString("x") + words({0})},
        {"a CPU-usage field holding an object",
         words({QV_MigrateParmsType, QV_VarMigrateParmsCpuUsages, QV_LimitType, 0, 0})},
        {"a truncated record", words({QV_MigrateParmsType, QV_VarMigrateParmsFromList, 58, 5})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DecodeStream in(c.bytes);
        Element* made = nullptr;
        // A failed decode returns 0 and leaves made null, so the caller has nothing to free: what
        // was read up to the failure is the decoder's to release.
        EXPECT_EQ(0, Element::route_decode(*in, made));
        EXPECT_EQ(nullptr, made);
    }
    // ASan's leak check tells whether the refused objects were freed.
}

// ---- The running transaction's filter ------------------------------------

namespace {

// Offers the two filters an encoder consults: the vector of wanted field ids, and the question
// whether one particular element may go out. It is installed on the thread and not run, so
// do_command has nothing to do.
class FilteringTransaction : public TransAction {
public:
    int enableRoute(Element* element) override {
        // The cast gives null for plain values such as integers, so with refuseObjects set the
        // nested objects are refused while the plain fields still pass. 0 means refuse and 1 means
        // send.
        Context* c = dynamic_cast<Context*>(element);
        return refuseObjects && c != nullptr ? 0 : 1;
    }
    Vector<int>* specificationVector() override { return &wanted; }
    void do_command() override {}

    bool refuseObjects = false;
    Vector<int> wanted;
};

}  // namespace

TEST(RecordsTest, EncodersHonourTheRunningTransactionsFilter) {
    Context* parms = sampleCkptParms();
    // The first case asks for the port before the command, but cmd comes first in the expected
    // bytes: the vector selects fields and does not order them. In the second case the remote
    // parameters are asked for and then refused by enableRoute, so a field must pass both filters.
    // The record's type and its closing 0 are sent in both cases.
    struct Case {
        const char* what;
        std::vector<int> wanted;
        bool refuseObjects;
        Bytes expected;
    } cases[] = {
        {"two fields, in table order", {QV_VarCkptParmsPort, QV_VarCmdParmsCmd}, false,
         words({QV_CkptParmsType, QV_VarCmdParmsCmd, 29, 94, QV_VarCkptParmsPort, 29, 4242, 0})},
        {"an object refused", {QV_VarCmdParmsRemoteCmdParms, QV_VarCkptParmsAdminCmd}, true,
         words({QV_CkptParmsType, QV_VarCkptParmsAdminCmd, 29, 1, 0})},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A new transaction for each case, so no wanted ids are left from the case before.
        FilteringTransaction t;
        t.refuseObjects = k.refuseObjects;
        for (int id : k.wanted) t.wanted.insert(id);
        // The thread keeps a pointer to this local object. The previous transaction is put back
        // right after the encoding, before t goes out of scope, so that later encodings on this
        // thread neither use the filter nor follow a dangling pointer.
        TransAction* previous = Thread::getThread()->setTransaction(&t);
        Bytes out = encodeAt(230, *parms);
        Thread::getThread()->restoreTransaction(previous);
        EXPECT_EQ(k.expected, out);
    }
    // An empty vector asks for no filter: everything is sent.
    FilteringTransaction all;
    TransAction* previous = Thread::getThread()->setTransaction(&all);
    Bytes everything = encodeAt(230, *parms);
    Thread::getThread()->restoreTransaction(previous);
    // The expected side is encoded after the previous transaction has been put back, so it is the
    // coding without this filter.
    EXPECT_EQ(encodeAt(230, *parms), everything);
    release(parms);
}

// Plain fields are written straight from their members, yet the running
// transaction is still asked with an element of each field's kind and value
// and may refuse any of them.
namespace {

// Decides by the element's value and not by a field id, which works only if the encoder passes an
// element holding the field's real kind and value. It also notes what it was asked, so the test
// can check the questions as well as the result.
class PlainValueFilter : public TransAction {
public:
    int enableRoute(Element* element) override {
        string text;
        if (element != nullptr && element->type() != QV_ContextType) {
            // The note has the form kind:value, so a port of 4242 gives "29:4242". The same call
            // fills text, which the string comparison below depends on. For an array the text
            // stays empty and the note is "58:".
            asked.push_back(std::to_string(element->type()) + ":" + element->to_string(text).c_str());
        }
        if (element == nullptr) return 0;
        if (element->type() == QV_StringType && text == "h1.4.0") return 0;
        int value;
        // value is uninitialized until to_int succeeds, so the conversion has to come before the
        // comparison in the condition.
        if (element->type() == QV_IntegerType && element->to_int(value) && value == 4242) return 0;
        Vector<Element*> members;
        // Recognizes the encryption data: an array of two whose first member is 0xdeadbeef. The
        // size is tested before members[0] is read, so a shorter array is not indexed. The
        // constant is cast to int because to_int delivers the same bits as a signed number.
        if (element->type() == QV_ArrayType && element->to_vector(members) && members.size() == 2 &&
            members[0]->to_int(value) && value == (int)0xdeadbeefu)
            return 0;
        return 1;
    }
    void do_command() override {}

    std::vector<std::string> asked;
};

// Encodes with t as the running transaction and puts the previous one back before returning, so t
// may be a local of the caller.
Bytes encodeAs(TransAction& t, Context& record) {
    TransAction* previous = Thread::getThread()->setTransaction(&t);
    Bytes out = encodeAt(230, record);
    Thread::getThread()->restoreTransaction(previous);
    return out;
}

}  // namespace

TEST(RecordsTest, PlainFieldsAreOfferedToTheRunningTransaction) {
    Context* parms = sampleCkptParms();
    PlainValueFilter refusing;
    Bytes filtered = encodeAs(refusing, *parms);
    // The numbers 29 and 55 are the kinds of an integer and of a string. These notes come from
    // both the base class's fields and the record's own, so both groups of fields are offered.
    for (const char* seen : {"29:94", "29:1001", "55:ann", "29:4242", "55:h1.4.0", "29:1"})
        EXPECT_NE(refusing.asked.end(), std::find(refusing.asked.begin(), refusing.asked.end(), seen)) << seen;
    EXPECT_NE(refusing.asked.end(), std::find(refusing.asked.begin(), refusing.asked.end(), "58:"));

    // The full coding less the refused entries.
    Bytes expected = encodeAt(230, *parms);
    for (const Bytes& refused : {words({QV_VarCkptParmsStepId, 55}) + xdrString("h1.4.0"),
                                 words({QV_VarCkptParmsPort, 29, 4242}),
                                 words({QV_VarCmdParmsEncryptionData, 58, 2, 29, 0xdeadbeefu, 29, 7})}) {
        auto at = std::search(expected.begin(), expected.end(), refused.begin(), refused.end());
        // Without a match there would be nothing at this place to erase, and erasing from end()
        // onwards is undefined, so the test stops first.
        ASSERT_NE(expected.end(), at);
        expected.erase(at, at + (long)refused.size());
    }
    EXPECT_EQ(expected, filtered);
    release(parms);
}

// ---- Registrations --------------------------------------------------------

TEST(RecordsTest, RegistrationFastPathAndName) {
    SchedulerRegistration* r = static_cast<SchedulerRegistration*>(sampleRegistration());
    Bytes fast = encoded([&](QvStream& s) { return r->routeFastPath(s) == 1; });
    // The fast path has no type, no ids, no kinds and no closing 0, only the values one after
    // another. Writer and reader therefore have to agree on the order, and a field cannot be left
    // out or added on one side alone.
    Bytes expected = xdrString("sched-A") + xdrString("h3") + words({7000, 0, 1700000000u});
    EXPECT_EQ(expected, fast);
    SchedulerRegistration* back = SchedulerRegistration::createNew();
    DecodeStream in(fast);
    EXPECT_EQ(1, back->routeFastPath(*in));
    EXPECT_TRUE(in.atEnd());
    EXPECT_STREQ("sched-A", back->schedulerId().c_str());
    EXPECT_EQ(1700000000L, back->registrationTime());

    // The key is made from r and compared with another object: back matches as long as its
    // scheduler id is the same, though it is a different registration object. Changing the id
    // alone ends the match. The caller owns the key and deallocates it.
    Element* key = r->key();
    EXPECT_EQ(1, back->matches(key));
    back->schedulerId("sched-B");
    EXPECT_EQ(0, back->matches(key));
    key->deallocate();
    release(back);
    release(r);
}

// The delete event: its kind, then the scheduler id, then the job id.
TEST(RecordsTest, DeleteJobEventCarriesTheJobAfterTheEventFields) {
    Context* e = sampleDeleteJobRmEvent();
    // The entry order is the base class's fields first and then the job id that the derived event
    // adds. The event kind travels as a plain integer, hence the 29 before it.
    Bytes expected = words({QV_ResourceManagerDeleteJobEventType, QV_VarResourceManagerEventType, 29,
                            QVR_JOB_DELETE_EVENT, QV_VarResourceManagerEventSchedulerId, 55}) +
                     xdrString("sched-B") + words({QV_VarResourceManagerEventJobId, 55}) + xdrString("h1.4@h1") +
                     words({0});
    EXPECT_EQ(expected, encodeAt(230, *e));
    // The sampler does not set the kind, so it comes from the event's constructor.
    EXPECT_EQ(QVR_JOB_DELETE_EVENT, static_cast<RmEvent*>(e)->eventType());
    release(e);
}

// The events' compact coding (what a registrant reads) is their entries:
// it reads back whole, the all-jobs event's jobs and count included.
TEST(RecordsTest, EventsCompactCodingReadsBack) {
    Context* sent = sampleAllJobsRmEvent();
    Bytes fast = encoded([&](QvStream& s) { return sent->routeFastPath(s) == 1; });
    AllJobsRmEvent* back = AllJobsRmEvent::createNew();
    DecodeStream in(fast);
    EXPECT_EQ(1, back->routeFastPath(*in));
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(QVR_ALL_JOBS_EVENT, back->eventType());
    EXPECT_STREQ("sched-D", back->schedulerId().c_str());
    // The count is asserted before job(1) is read, since index 1 exists only if both jobs arrived.
    ASSERT_EQ(2, back->jobCount());
    // The count is kept as a field beside the list and travels with the event, so after decoding
    // the two must agree.
    EXPECT_EQ(2, back->job_count);
    EXPECT_STREQ("h1.7", back->job(1)->id().c_str());
    release(back);
    release(sent);
}

// The resource manager's own kinds as the context factory makes them: the
// class, the event type, nothing set; the machines' event reads back its
// machines in order.
TEST(RecordsTest, ResourceManagerKindsFromTheFactory) {
    // The types are written as numbers here, while the round-trip table uses their names. If a
    // constant were renumbered, the tests using the name would follow it and still pass; this one
    // would fail and show that the number on the wire had changed.
    struct Case {
        int type;
        qvr_event_type event;
        std::function<bool(Context*)> isClass;
    } cases[] = {
        {193, QVR_RESOURCE_MGR_UP_EVENT, [](Context* c) { return dynamic_cast<ResourceManagerUpRmEvent*>(c) != nullptr; }},
        {194, QVR_RESOURCE_MGR_DOWN_EVENT,
         [](Context* c) { return dynamic_cast<ResourceManagerDownRmEvent*>(c) != nullptr; }},
        {198, QVR_ALL_MACHINES_EVENT, [](Context* c) { return dynamic_cast<AllMachinesRmEvent*>(c) != nullptr; }},
        {195, QVR_JOB_MGR_UP_EVENT, [](Context* c) { return dynamic_cast<JobMgrUpRmEvent*>(c) != nullptr; }},
        {196, QVR_JOB_MGR_DOWN_EVENT, [](Context* c) { return dynamic_cast<JobMgrDownRmEvent*>(c) != nullptr; }},
        {190, QVR_MACHINE_CONFIG_EVENT, [](Context* c) { return dynamic_cast<MachineConfigRmEvent*>(c) != nullptr; }},
        {191, QVR_MACHINE_UPDATE_EVENT, [](Context* c) { return dynamic_cast<MachineUpdateRmEvent*>(c) != nullptr; }},
        {206, QVR_MACHINE_UPDATE_ADAPTER_EVENT,
         [](Context* c) { return dynamic_cast<MachineUpdateAdapterRmEvent*>(c) != nullptr; }},
        {192, QVR_MACHINE_DOWN_EVENT, [](Context* c) { return dynamic_cast<MachineDownRmEvent*>(c) != nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Context* made = ContextFactory::allocate(c.type);
        ASSERT_NE(nullptr, made);
        // The type and the class are checked separately: the object could announce the right
        // number and still be of another class. The static_cast further down relies on the class.
        EXPECT_EQ(c.type, made->sub_type());
        EXPECT_TRUE(c.isClass(made));
        RmEvent* e = static_cast<RmEvent*>(made);
        EXPECT_EQ(c.event, e->eventType());
        EXPECT_EQ(0, e->schedulerId().length());
        // The cast gives null for the kinds without a machine list, so this check applies to the
        // one class that has it. The next block does the same for the kinds that name a single
        // machine.
        if (AllMachinesRmEvent* all = dynamic_cast<AllMachinesRmEvent*>(made)) {
            EXPECT_EQ(0, all->machineCount());
        }
        if (MachineNameRmEvent* named = dynamic_cast<MachineNameRmEvent*>(made)) {
            EXPECT_EQ(0, named->machineName().length());
        }
        release(made);
    }

    // The sample holds one machine added by name and one added as an object; after the trip both
    // must be reachable by index, in the order in which they were added.
    Context* sent = sampleAllMachinesRmEvent();
    Bytes fast = encoded([&](QvStream& s) { return sent->routeFastPath(s) == 1; });
    AllMachinesRmEvent* back = AllMachinesRmEvent::createNew();
    DecodeStream in(fast);
    EXPECT_EQ(1, back->routeFastPath(*in));
    EXPECT_TRUE(in.atEnd());
    EXPECT_STREQ("sched-M", back->schedulerId().c_str());
    ASSERT_EQ(2, back->machineCount());
    EXPECT_EQ(2, back->machine_count);
    EXPECT_STREQ("h1", back->machine(0)->getName().c_str());
    EXPECT_STREQ("h2", back->machine(1)->getName().c_str());
    release(back);
    release(sent);
}

// The add event holds the job while it lives and lets it go with itself.
TEST(RecordsTest, AddJobEventHoldsTheJobUntilItGoes) {
    Job* job = new Job();
    job->get_ref("test");
    AddJobRmEvent* e = AddJobRmEvent::createNew();
    e->job(job);
    EXPECT_EQ(QVR_JOB_ADD_EVENT, e->eventType());
    // One reference is the test's and one the event's. The test's own is what allows the job to be
    // inspected after the event is gone.
    EXPECT_EQ(2, job->display_ref());
    SchedulerRegistrationManager manager;
    manager.lock("test");
    // Nobody is registered and nobody holds the event, so queueEvent deletes it, and e must not be
    // used afterwards. The event's destructor gives up its reference and the job's count falls
    // from 2 to 1.
    manager.queueEvent(e);
    manager.unlock("test");
    EXPECT_EQ(1, job->display_ref());
    job->rel_ref("test");
}

// With nobody registered an event ends in queueEvent: a holder's own
// reference survives it, an event nobody holds is deleted.
TEST(RecordsTest, RegistrationManagerDropsEventsWhileNobodyIsRegistered) {
    // Reports its own destruction through a flag outside the object, since the object itself
    // cannot be asked once it is deleted. The flag is held by reference and must outlive the
    // event.
    struct CountedEvent : DeleteJobRmEvent {
        explicit CountedEvent(bool& g) : gone(g) {}
        ~CountedEvent() override { gone = true; }
        bool& gone;
    };
    SchedulerRegistrationManager manager;
    // Installed before the lock is taken, so that the messages about the attempt, the success and
    // the release are all captured.
    CapturedDefault log(D_LOCK);
    bool held_gone = false, dropped_gone = false;
    CountedEvent* held = new CountedEvent(held_gone);
    held->get_ref("test");
    // Must stay directly above the lock call. The log is expected to name the line of that call,
    // which is computed here as the next line, so anything put between the two, even a comment,
    // breaks the check further down.
    const int lock_line = __LINE__ + 1;
    manager.lock("test caller");
    manager.queueEvent(held);
    manager.queueEvent(new CountedEvent(dropped_gone));
    // A null event is accepted and ignored while the lock is held.
    manager.queueEvent(nullptr);
    manager.unlock("test caller");
    EXPECT_TRUE(dropped_gone);
    EXPECT_FALSE(held_gone);
    // queueEvent leaves the count as it found it, at the test's own reference, so the object can
    // still be read here. The next call drops that reference and deletes the event.
    EXPECT_EQ(1, held->display_ref());
    held->rel_ref("test");
    EXPECT_TRUE(held_gone);
    // Exactly one message of each kind: the lock is taken once around the three queued events, and
    // queueEvent takes no further lock of its own on the registrations.
    EXPECT_EQ(1, log.log().count("Attempting to lock scheduler_registrations for write"));
    EXPECT_EQ(1, log.log().count("test caller, " + std::to_string(lock_line) +
                                 " : Got scheduler_registrations write lock"))
        << "the caller's function and line";
    EXPECT_EQ(1, log.log().count("Releasing lock on scheduler_registrations"));
}

// ---- Hierarchical messages -------------------------------------------------

TEST(RecordsTest, DeliverReleasesTheWaitersSemaphoreAndLeavesTheStatus) {
    JobStartOrder order;
    HierJobCmd command;
    HierMasterPort port;
    HierarchicalData* messages[] = {&order, &command, &port};
    for (HierarchicalData* m : messages) {
        SCOPED_TRACE(m->type_name());
        // A new semaphore for each message, so that a value of 1 afterwards means one post by this
        // delivery.
        Semaphore waiting(0, 0);  // unposted: the waiter blocks on it
        // 17 is an arbitrary mark. It must still be there after the delivery, which shows that
        // deliver does not write a status for the waiter.
        int status = 17;
        // deliver never looks at the communique; none is built for the test.
        m->deliver(&waiting, status, *reinterpret_cast<HierarchicalCommunique*>(m));
        EXPECT_EQ(1, waiting.value());
        EXPECT_EQ(17, status);
    }
}

TEST(RecordsTest, HierarchicalReferencesAreTraced) {
    CapturedDefault captured(D_ALWAYS | D_REFCOUNT);
    HierJobCmd* c = new HierJobCmd();
    char address[32];
    // The trace prints the address of the HierarchicalData part, which can differ from the address
    // of the whole object when a class has several bases. The pointer is therefore cast before it
    // is formatted. This happens ahead of the release, because the object is gone when the lines
    // are compared.
    snprintf(address, sizeof(address), "%p", (void*)static_cast<HierarchicalData*>(c));
    // get_ref and rel_ref return the count after the change: 1 and then 0.
    EXPECT_EQ(1, c->get_ref("sendHierJobCmd"));
    EXPECT_EQ(0, c->rel_ref(nullptr));  // deletes it; the trace still prints
    std::vector<std::string> lines = captured.log().taken();
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos,
              lines[0].find(std::string("+REF(HierarchicalData): sendHierJobCmd: count incremented to 1, for ") +
                            address + ".\n"));
    EXPECT_NE(std::string::npos, lines[1].find(std::string("-REF(HierarchicalData): NULL: count decremented to 0, for ") +
                                               address + ".\n"));
}

TEST(RecordsTest, ClusterAttributeReferencesAreTracedOnlyWithBothFlags) {
    // Either flag alone gives no lines; both together give one line for taking the reference and
    // one for giving it up.
    struct Case {
        DebugFlags flags;
        size_t lines;
    } cases[] = {{D_ALWAYS | D_REFCOUNT, 0}, {D_ALWAYS | D_MULTICLUSTER, 0}, {D_ALWAYS | D_REFCOUNT | D_MULTICLUSTER, 2}};
    for (const Case& c : cases) {
        CapturedDefault captured(c.flags);
        QvClusterAttribute* a = QvClusterAttribute::createNew();
        a->get_ref("void WmStep::addCluster()");
        // Deletes the object, since its count falls to 0. A null label is printed as NULL instead
        // of being passed to the formatter as a string.
        a->rel_ref(nullptr);
        std::vector<std::string> lines = captured.log().taken();
        ASSERT_EQ(c.lines, lines.size());
        // Without captured lines there is nothing to index below.
        if (c.lines == 0) continue;
        EXPECT_NE(std::string::npos,
                  lines[0].find("+REF(QVCLUSTERATTRIBUTE): count incremented to 1, label void WmStep::addCluster().\n"));
        EXPECT_NE(std::string::npos, lines[1].find("-REF(QVCLUSTERATTRIBUTE): count decremented to 0, label NULL.\n"));
    }
}

TEST(RecordsTest, FailedMachinesAndTheirErrorWords) {
    HierarchicalData d;
    d.addErrorMachine("h1", HierarchicalData::HIC_COMM_ERROR | HierarchicalData::HIC_NOT_SEND);
    d.addErrorMachine("h2", HierarchicalData::HIC_OK);
    // Starts at -1 so that both results, 36 and later 0, must have been written by
    // getErrorMachine.
    int error = -1;
    EXPECT_EQ(2, d.errorMachineCount());
    EXPECT_STREQ("h1", d.getErrorMachine(0, error).c_str());
    // The stored word is the two flags together: 4 for HIC_COMM_ERROR plus 32 for HIC_NOT_SEND
    // gives 36.
    EXPECT_EQ(36, error);
    // Index 2 is one past the two machines. The lookup then gives an empty name and also sets the
    // error to 0, so a caller does not keep the word of the machine before.
    EXPECT_STREQ("", d.getErrorMachine(2, error).c_str());
    EXPECT_EQ(0, error);
    // The text lists the flags that are set, from the lowest bit upwards, with one space between
    // them. So 36 = 4 + 32 gives two words, and 0 gives an empty text and not HIC_OK, which has a
    // bit of its own.
    struct {
        int word;
        const char* text;
    } words_[] = {{0, ""},
                  {2, "HIC_OK"},
                  {4 | 32, "HIC_COMM_ERROR HIC_NOT_SEND"},
                  {8 | 16 | 64 | 128 | 256,
                   "HIC_STEP_NOT_FOUND HIC_STEP_TERMINATED HIC_DELIVERY_TIMEOUT HIC_UNABLE_TO_START_STEP "
                   "HIC_STEP_ALREADY_RUNNING"}};
    for (const auto& w : words_) EXPECT_STREQ(w.text, HierarchicalData::hicErrorString(w.word).c_str());
}

// ---- Machine model tables -------------------------------------------------

TEST(RecordsTest, MachineModelNameTables) {
    // The count is computed from sizeof, which works only while the tables are visible as arrays
    // with their size; with a pointer it would give a wrong number.
    struct {
        const string* table;
        size_t count;
        std::vector<const char*> expected;
    } tables[] = {
        {DIMENSION_STRINGS, sizeof(DIMENSION_STRINGS) / sizeof(string), {"A", "B", "C", "D", "E"}},
        {MIDPLANE_INUSE_STRINGS, sizeof(MIDPLANE_INUSE_STRINGS) / sizeof(string), {"NotInUse", "AllInUse", "Subdivided"}},
        {HARDWARE_STATE_STRINGS, sizeof(HARDWARE_STATE_STRINGS) / sizeof(string),
         {"AVAILABLE", "MISSING", "ERROR", "SERVICE"}},
        {NODEBOARD_QUADRANT_STRINGS, sizeof(NODEBOARD_QUADRANT_STRINGS) / sizeof(string), {"Q1", "Q2", "Q3", "Q4"}},
        {PORTS_SETTING_STRINGS, sizeof(PORTS_SETTING_STRINGS) / sizeof(string), {"In", "Out", "Both"}},
        {CONNECTIVITY_LETTERS, sizeof(CONNECTIVITY_LETTERS) / sizeof(string), {"T", "M", "E"}},
    };
    for (const auto& t : tables) {
        // The lengths are compared first because the loop indexes both sides by the table's count,
        // and a longer table would read past the expected names.
        ASSERT_EQ(t.expected.size(), t.count);
        for (size_t i = 0; i < t.count; i++) EXPECT_STREQ(t.expected[i], t.table[i].c_str());
    }
    // The enumeration value is the index into the table, so reordering either one without the
    // other would give a wrong letter.
    EXPECT_STREQ("E", CONNECTIVITY_LETTERS[HXC_EITHER].c_str());
    EXPECT_STREQ("SERVICE", HARDWARE_STATE_STRINGS[3].c_str());
    EXPECT_EQ(3, (int)HXC_NAV);
    EXPECT_STREQ("HOVDefault", HXC_NODE_CONFIGURATION_DEFAULT.c_str());
}

// ---- Ids and states ------------------------------------------------------

TEST(RecordsTest, AnIdTextNamesAJobOrOneOfItsStepsOrNothing) {
    // The text is read from its end. With "a.b.example.12.3" the last two parts are numbers, so 3
    // is the step, 12 the job and the rest the host, dots included. With "hostA.x.1" the part
    // before the last is not a number, so 1 is the job, the host is "hostA.x" and proc is -1. A
    // sign is not accepted as part of a number.
    struct Case {
        const char* text;
        bool parsed;
        const char* host;
        int cluster, proc;
    } cases[] = {
        {"hostA.5", true, "hostA", 5, -1},
        {"hostA.5.0", true, "hostA", 5, 0},
        {"a.b.example.12.3", true, "a.b.example", 12, 3},
        {"a.b.example.12", true, "a.b.example", 12, -1},
        {"hostA", false, "", 0, 0},
        {"hostA.", false, "", 0, 0},
        {".5", false, "", 0, 0},
        {"hostA.x.1", true, "hostA.x", 1, -1},
        {"hostA.-1", false, "", 0, 0},
        {"", false, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<ProcId> id = ConvertToProcId(string(c.text));
        // Null stands for a text that names nothing. The host and the numbers in such rows are not
        // looked at, because the loop moves on before comparing them.
        ASSERT_EQ(c.parsed, id != nullptr);
        if (!id) continue;
        EXPECT_STREQ(c.host, id->host.c_str());
        EXPECT_EQ(c.cluster, id->cluster);
        EXPECT_EQ(c.proc, id->proc);
    }
}

TEST(RecordsTest, AnIdleOrUnexpandedStepWithAHoldFlagIsReportedHeld) {
    EXPECT_EQ(Step::STATE_HOLD, JobStateChangeRmEvent::reportedState(Step::STATE_IDLE, Step::FLAG_USER_HOLD));
    EXPECT_EQ(Step::STATE_HOLD,
              JobStateChangeRmEvent::reportedState(Step::STATE_UNEXPANDED, Step::FLAG_MODIFY_HOLD));
    // The bit 0x1 is not one of the hold flags, so the idle state is reported as it is. Looking
    // for a nonzero flag word instead of the hold bits would turn this into a held step.
    EXPECT_EQ(Step::STATE_IDLE, JobStateChangeRmEvent::reportedState(Step::STATE_IDLE, 0x1));
    // The hold flag changes what is reported for idle and unexpanded steps; a running step is
    // still reported as running.
    EXPECT_EQ(Step::STATE_RUNNING,
              JobStateChangeRmEvent::reportedState(Step::STATE_RUNNING, Step::FLAG_SYSTEM_HOLD));
}

// The values travel at their operations' places: a missing value ends
// the list sent, so no later value moves up to the wrong operation; a value
// that is an object is held by the list that read it; a reader takes only
// an array.
TEST(RecordsTest, ModifyValuesStopAtTheFirstMissingOne) {
    // The four operations have the values 1, a limit, null and "acct". The list sent stops before
    // the null. If the null were merely skipped, "acct" would arrive at index 2, which is the
    // place of STARTDATE, and be taken for a date.
    QvModifyParms* p = new QvModifyParms();
    p->get_ref("test");
    p->addOperation(JOB_TRACE, Element::allocate_int(1));
    p->addOperation(CONSUMABLE_CPUS, new QvLimit(QvLimit::LIMIT_WALL_CLOCK, 5, 6));
    p->addOperation(STARTDATE, nullptr);
    p->addOperation(ACCOUNT_NO, Element::allocate_string("acct"));
    Bytes sent = encodeAt(230, *p);
    QvModifyParms* back = new QvModifyParms();
    back->get_ref("test");
    {
        DecodeStream in(sent);
        (*in).peerVersion(230);
        EXPECT_EQ(1, back->route(*in));
    }
    // The operations themselves all arrive; it is the list of values that is shorter. A reader
    // must therefore expect operations without a value at the end.
    EXPECT_EQ(4, back->operations.size());
    ASSERT_EQ(2, back->values.size());
    int trace = 0;
    EXPECT_TRUE(back->values.at(0)->to_int(trace));
    EXPECT_EQ(1, trace);
    QvLimit* limit = dynamic_cast<QvLimit*>(back->values.at(1));
    ASSERT_NE(nullptr, limit);
    EXPECT_EQ(1, limit->display_ref()) << "the list's own reference";
    EXPECT_EQ(5, limit->hard);
    // Reading past the end of the list gives null, so an operation whose value was not sent looks
    // the same as one that was given none.
    EXPECT_EQ(nullptr, back->values.at(2));

    Element* notAnArray = Element::allocate_int(7);
    // An integer element is not an array, so insert returns 0 and takes nothing from it. The
    // element still belongs to the caller, who deallocates it below.
    EXPECT_EQ(0, QvElementListCoding::insert(back->values, notAnArray));
    EXPECT_EQ(2, back->values.size()) << "the list as it was";
    notAnArray->deallocate();
    // A holder's reference keeps an object value past the parameters.
    limit->get_ref("test");
    back->rel_ref("test");
    EXPECT_EQ(1, limit->display_ref());
    limit->rel_ref("test");
    p->rel_ref("test");
}

TEST(RecordsTest, AStepStartRebuildsItsAssignmentAfterTheTrip) {
    Context* sample = sampleRmStartJobStepParms();
    RmStartJobStepParms back;
    DecodeStream in(encodeAt(230, *sample));
    ASSERT_EQ(1, back.route(*in));
    // Decoding fills flat vectors; verify_content checks that they fit together and builds the
    // nested structure from them. stepResource is therefore read after it and not directly after
    // route.
    ASSERT_EQ(1, back.verify_content());
    const qvr_job_step_resouce* r = back.stepResource();
    ASSERT_NE(nullptr, r);
    EXPECT_EQ("h1.4.0", std::string(back.step_id.c_str()));
    EXPECT_EQ(3, back.flag);
    ASSERT_EQ(2, r->machine_count);
    EXPECT_STREQ("h1", r->machine_list[0].machine_name);
    ASSERT_EQ(2, r->machine_list[0].task_count);
    ASSERT_NE(nullptr, r->machine_list[0].task_list);
    // The processor numbers come from one flat list, here 0, 1, 65535. The first task takes two
    // and the second starts at the third, so 65535 in this place shows that the list was divided
    // by the counts.
    const qvr_task_data& second = r->machine_list[0].task_list[1];
    EXPECT_EQ(7, second.task_id);
    ASSERT_EQ(1, second.cpu_count);
    EXPECT_EQ(65535, second.cpu_list[0]);
    EXPECT_EQ(2, r->machine_list[0].task_list[0].cpu_count);
    EXPECT_STREQ("h2", r->machine_list[1].machine_name);
    EXPECT_EQ(4, r->machine_list[1].task_count);
    EXPECT_EQ(nullptr, r->machine_list[1].task_list);
    ASSERT_EQ(1, r->network_usage_count);
    const qvr_network_usage& u = r->network_usage_list[0];
    // The whole 64-bit id is compared; with its high word lost it would be 2.
    EXPECT_EQ(0x100000002ull, u.network_id);
    EXPECT_EQ(QVR_US_MODE, u.mode);
    EXPECT_EQ(QVR_MULTILINK_NETWORK, u.network_type);
    EXPECT_STREQ("mpi", u.protocol);
    EXPECT_EQ(2, u.instances);
    EXPECT_EQ(7, u.endpoints);
    // Frees the structure that r, second and u point into, so none of them may be used after this
    // line. The accessor then gives null instead of the old address.
    back.freeResource();
    EXPECT_EQ(nullptr, back.stepResource());
    release(sample);
}

TEST(RecordsTest, AStepStartWhoseVectorsDoNotFitIsRefused) {
    // Each change breaks one agreement between the vectors. The sample lists two tasks with ids 0
    // and 7, which have 2 and 1 processors out of three numbers. A third id is left over, and a
    // second processor count of 2 needs four numbers. A task count of 1000000 must be compared
    // with the ids that are there before anything is built from it.
    struct Case {
        const char* what;
        std::function<void(RmStartJobStepParms&)> spoil;
    } cases[] = {
        {"a machine without its task count", [](RmStartJobStepParms& p) { p.task_counts.clear(); }},
        {"a negative task count", [](RmStartJobStepParms& p) { p.task_counts[1] = -1; }},
        {"a task list mark other than 0 or 1", [](RmStartJobStepParms& p) { p.task_listed[1] = 2; }},
        {"more listed tasks than ids", [](RmStartJobStepParms& p) { p.task_counts[0] = 1000000; }},
        {"an id left over", [](RmStartJobStepParms& p) { p.task_ids.insert(9); }},
        {"a processor count beyond the numbers", [](RmStartJobStepParms& p) { p.cpu_counts[1] = 2; }},
        {"a negative processor count", [](RmStartJobStepParms& p) { p.cpu_counts[0] = -1; }},
        {"a processor number of 65536", [](RmStartJobStepParms& p) { p.cpus[2] = 65536; }},
        {"a negative processor number", [](RmStartJobStepParms& p) { p.cpus[0] = -1; }},
        {"a network usage without its id", [](RmStartJobStepParms& p) { p.network_ids.clear(); }},
        {"a network usage short of values", [](RmStartJobStepParms& p) { p.network_values.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RmStartJobStepParms* p = static_cast<RmStartJobStepParms*>(sampleRmStartJobStepParms());
        // The parameters must be valid before they are spoiled, so that the refusal below is due
        // to the change. This first call also builds a structure.
        ASSERT_EQ(1, p->verify_content());
        c.spoil(*p);
        EXPECT_EQ(0, p->verify_content());
        // A failed check must not leave the structure from the earlier successful one in place, or
        // a caller could go on with an assignment that no longer matches the vectors.
        EXPECT_EQ(nullptr, p->stepResource());
        release(p);
    }
}

TEST(RecordsTest, AStepStartKeepsOnlyTheNetworkModesAndTypesTheApiNames) {
    // Numbers outside the API's names are replaced and not refused. Mode 1 gives US and the other
    // modes here give IP, so 7 and -1 become IP. Types 0 and 2 give switch and multilink, while 1
    // and the unknown 9 give ethernet.
    struct Case {
        int mode, type;
        qvr_network_mode wantMode;
        qvr_network_type wantType;
    } cases[] = {
        {0, 0, QVR_IP_MODE, QVR_SWITCH_NETWORK},
        {1, 1, QVR_US_MODE, QVR_ETHERNET_NETWORK},
        {7, 2, QVR_IP_MODE, QVR_MULTILINK_NETWORK},
        {-1, 9, QVR_IP_MODE, QVR_ETHERNET_NETWORK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.type));
        RmStartJobStepParms* p = static_cast<RmStartJobStepParms*>(sampleRmStartJobStepParms());
        // In the flat list of a network usage's numbers, index 3 is the mode and index 4 the type.
        // The values are changed after the sampler has filled the vectors and before
        // verify_content reads them, as a peer's input would be.
        p->network_values[3] = c.mode;
        p->network_values[4] = c.type;
        ASSERT_EQ(1, p->verify_content());
        EXPECT_EQ(c.wantMode, p->stepResource()->network_usage_list[0].mode);
        EXPECT_EQ(c.wantType, p->stepResource()->network_usage_list[0].network_type);
        release(p);
    }
}
