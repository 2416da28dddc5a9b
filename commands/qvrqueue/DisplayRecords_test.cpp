// The job display records over the job model's objects: each case builds a
// job, makes its records, checks what they copied and frees them (the
// sanitizer build shows a leak or a double free), and the state texts as
// one table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "DisplayRecords.h"
#include "RecordText.h"
#include "StepStatus.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"
#include "job/TaskInstance.h"

namespace {

// Null when the object filed under the name is not a QvMachine, since the dynamic_cast then fails;
// addNode dereferences the result without a check.
QvMachine* filedMachine(const char* name) { return dynamic_cast<QvMachine*>(Machine::get_machine(name)); }

Job* newJob(const char* id, int steps) {
    Job* job = Job::allocate();
    job->get_ref("test");
    job->id(id);
    job->number(12);
    job->host("schedd.example.com");
    Credential* owner = Credential::allocate();
    owner->userName("alice");
    owner->groupName("staff");
    job->credential(*owner);
    for (int i = 0; i < steps; i++) {
        Step* step = Step::allocate();
        step->number(i);
        job->addStep(step);
    }
    return job;
}

Step* firstStep(Job* job) {
    JobStepList::cursor_t c = nullptr;
    return job->steps()->next(c);
}

// A node of one task needing 4 CPUs and 2 GB, run on `machine`, which
// runs the step, and on `other`, which has no Status in the step.
void addNode(Step* step, const char* machine, const char* other) {
    Node* node = new Node();
    node->name("node0");
    node->resourceReqs().add("ConsumableCpus", 4);
    int counter = 0;
    Task* task = new Task(counter);
    task->addResourceReq("ConsumableCpus", 4);
    // 2LL << 30 is 2147483648 bytes, which the record must show as 2 gb; the LL is needed because
    // the value does not fit a 32-bit int.
    task->addResourceReq("ConsumableMemory", 2LL << 30);
    TaskInstance* instance = new TaskInstance(3);
    instance->machineName(machine);
    task->addTaskInstance(instance);
    node->addTask(task);
    UiLink<QvMachine>* c = nullptr;
    // The check relies on this order: the machine that runs the step at index 0, the other one at
    // index 1.
    node->addMachine(filedMachine(machine), c);
    node->addMachine(filedMachine(other), c);
    step->addNode(node);
    MachineStatusSet::cursor_t mc = nullptr;
    // The other machine stays out of the step's status set. So the step lists one machine while
    // its node has two, and the cursor left by insert_last is what lets attribute(mc) reach the
    // new entry's Status.
    step->machineStatus().insert_last(*filedMachine(machine), mc);
    step->machineStatus().attribute(mc)->state(Status::STATE_RUNNING);
}

// One row of the table test: set changes the job before the records are built, and check reads
// them before they are freed, so it must not keep pointers into them.
struct Case {
    const char* what;
    const char* id;
    int steps;
    int medium;
    std::function<void(Job*)> set;
    std::function<void(QVQ_JOB*)> check;
};

TEST(DisplayRecordsTest, TheRecordsCopyWhatTheListingsRead) {
    const Case cases[] = {
        {"a job without steps", "hostB.12", 0, 0, [](Job*) {},
         [](QVQ_JOB* j) {
             EXPECT_EQ(0, j->step_count);
             EXPECT_EQ(nullptr, j->step);
             EXPECT_EQ(QVQJ_SERIAL, j->job_type);
             EXPECT_EQ(10, j->version);
             EXPECT_STREQ("alice", j->uname);
             EXPECT_STREQ("staff", j->gname);
             EXPECT_STREQ("schedd.example.com", j->schedd_host);
         }},
        {"a fully qualified submitting host keeps its domain", "node1.example.com.12", 1, 0, [](Job*) {},
         [](QVQ_JOB* j) {
             // The final .12 is taken off the job id while the dots inside the host name stay. The
             // display form below drops this host's domain, but not the schedd's.
             EXPECT_STREQ("node1.example.com", j->step[0]->id.from_host);
             EXPECT_EQ(12, j->step[0]->id.cluster);
             EXPECT_EQ(0, j->step[0]->id.proc);
             EXPECT_STREQ("node1.12.0@schedd.example.com", CreateIdString(j->step[0], 40, 18, 10));
         }},
        {"the first parallel step types the job", "hostB.12", 3, 0,
         [](Job* job) {
             // One mode per step, in list order. The case's step count must not exceed the entries
             // here, since the loop indexes the array without a bound.
             int modes[] = {Step::SERIAL, Step::PARALLEL, Step::PVM};
             int i = 0;
             JobStepList::cursor_t c = nullptr;
             for (Step* s = job->steps()->next(c); s != nullptr; s = job->steps()->next(c)) s->parallel_mode = modes[i++];
         },
         [](QVQ_JOB* j) {
             // The serial step does not settle the type and the PVM step comes too late to change
             // it, so the job is parallel while each step keeps its own mode bit.
             EXPECT_EQ(QVQJ_PARALLEL, j->job_type);
             EXPECT_EQ(QVQS_SERIAL, j->step[0]->flags & (QVQS_SERIAL | QVQS_PARALLEL | QVQS_PVM));
             EXPECT_EQ(QVQS_PVM, j->step[2]->flags & (QVQS_SERIAL | QVQS_PARALLEL | QVQS_PVM));
         }},
        {"the hold flags", "hostB.12", 1, 0,
         [](Job* job) { firstStep(job)->flags(Step::FLAG_USER_HOLD | Step::FLAG_MOVE_JOB_HOLD); },
         [](QVQ_JOB* j) {
             int hold = QVQS_USER_HOLD | QVQS_SYSTEM_HOLD | QVQS_MOVE_JOB_HOLD;
             // The system hold bit is expected although set never raised it: a move-job hold shows
             // as a system hold too. The value is 4 + 8 + 134217728 = 134217740.
             EXPECT_EQ(hold, j->step[0]->flags & hold);
             EXPECT_EQ(QVQS_BATCH | QVQS_NO_RESTART | QVQS_SHARED,
                       j->step[0]->flags & (QVQS_BATCH | QVQS_NO_RESTART | QVQS_SHARED));
         }},
        {"a checkpoint directory of / stays", "hostB.12", 2, 0,
         [](Job* job) {
             JobStepList::cursor_t c = nullptr;
             job->steps()->next(c)->stepVars()->ckptDir("/");
             job->steps()->next(c)->stepVars()->ckptDir("/ckpt/dir/");
         },
         [](QVQ_JOB* j) {
             EXPECT_STREQ("/", j->step[0]->ckpt_dir);
             // The trailing slash is dropped here; in the step above it is the whole path and must
             // remain.
             EXPECT_STREQ("/ckpt/dir", j->step[1]->ckpt_dir);
         }},
        {"checkpoint job ids", "hostB.12", 2, 0,
         [](Job* job) {
             JobStepList::cursor_t c = nullptr;
             job->steps()->next(c)->stasisnetJobId("42");
             job->steps()->next(c)->stasisnetJobId("ckpt-7");
         },
         [](QVQ_JOB* j) {
             // An id that is a number becomes that number; ckpt-7, which is none, gives -1.
             EXPECT_EQ(42, j->step[0]->stasisnet_jobID);
             EXPECT_EQ(-1, j->step[1]->stasisnet_jobID);
         }},
        {"machines, nodes, tasks and their resource texts", "hostB.12", 1, 0,
         [](Job* job) { addNode(firstStep(job), "records-a", "records-c"); },
         [](QVQ_JOB* j) {
             QVQ_STEP* s = j->step[0];
             // A failed ASSERT leaves just this lambda: the reads below are guarded, and the loop
             // still goes on to free the record and release the job.
             ASSERT_EQ(1, s->machine_count);
             EXPECT_STREQ("records-a", s->machine[0]->name);
             EXPECT_EQ(nullptr, s->machine[0]->status) << "the step's own list is names only";
             ASSERT_EQ(1, s->node_count);
             QVQ_NODE* n = s->node[0];
             EXPECT_STREQ("ConsumableCpus(4)", n->consumable_res_req);
             ASSERT_EQ(2, n->machine_count);
             EXPECT_STREQ("RUNNING", n->machine[0]->status);
             EXPECT_STREQ("IDLE", n->machine[1]->status) << "no Status for the machine in the step";
             ASSERT_EQ(1, n->task_count);
             EXPECT_STREQ("ConsumableCpus(4) ConsumableMemory(2 gb)", n->task[0]->consumable_res_req);
             ASSERT_EQ(1, n->task[0]->task_inst_count);
             EXPECT_EQ(3, n->task[0]->task_inst[0]->id);
             EXPECT_STREQ("records-a", n->task[0]->task_inst[0]->machine->name);
             EXPECT_EQ(1, n->task[0]->task_inst[0]->task_cpu_count);
         }},
        {"the medium form has no machines and no nodes", "hostB.12", 1, 1,
         [](Job* job) { addNode(firstStep(job), "records-b", "records-d"); },
         [](QVQ_JOB* j) {
             // This job does have a machine, a node and a task, so the null lists come from the
             // medium argument and not from an empty step.
             EXPECT_EQ(nullptr, j->step[0]->machine);
             EXPECT_EQ(nullptr, j->step[0]->node);
         }},
        {"texts and limits", "hostB.12", 1, 0,
         [](Job* job) {
             StepVars* v = firstStep(job)->stepVars();
             v->environment().insert(string("A=1"));
             v->environment().insert(string("B=2"));
             // Hard limit 100, soft limit 500: the record must bring the soft one down to 100.
             v->limit(StepVars::CPU_LIMIT).set(StepVars::CPU_LIMIT, 100, 500);
             v->imageSize(-5);
             v->blockingUnlimited(2);
             v->blockingValue(16);
             firstStep(job)->rsetReq().rsetType(RSetReq::RSET_USER_DEFINED);
             firstStep(job)->rsetReq().name("east");
         },
         [](QVQ_JOB* j) {
             QVQ_STEP* s = j->step[0];
             EXPECT_STREQ("A=1 B=2", s->env);
             EXPECT_EQ(100, s->limits->cpu_hard_limit);
             EXPECT_EQ(100, s->limits->cpu_soft_limit) << "a soft limit above its hard one";
             // The size was set to -5; a negative size is recorded as 0.
             EXPECT_EQ(0, s->image_size);
             EXPECT_STREQ("16", s->blocking);
             EXPECT_STREQ("east", s->rset);
             EXPECT_STREQ("PCORE_NONE", s->task_affinity);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The order matters: the records copy the job as set left it and hold references on the
        // job and its steps, so they are built after set and freed before the test drops its own
        // reference.
        Job* job = newJob(c.id, c.steps);
        c.set(job);
        QVQ_JOB* record = Create_QVQ_JOB(job, c.medium);
        c.check(record);
        Free_QVQ_JOB(record);
        // Free_QVQ_JOB empties the record but leaves the struct itself allocated, so these fields
        // can still be read before free(record).
        EXPECT_EQ(nullptr, record->step);
        EXPECT_EQ(nullptr, record->job_obj);
        free(record);
        job->rel_ref("test");
    }
    // Every free function takes null.
    Free_QVQ_JOB(nullptr);
    Free_QVQ_STEP(nullptr);
    Free_QVQ_NODE(nullptr);
    Free_QVQ_TASK(nullptr);
    Free_QVQ_TASK_INST(nullptr);
    Free_QVQ_MACH(nullptr);
    Free_QVQ_TASK_CPU(nullptr);
    Free_QVQ_ADAPTER_REQ(nullptr);
    Free_QVQ_USAGE(nullptr);
    Free_QVQ_SWITCH(nullptr);
    EXPECT_EQ(nullptr, Create_QVQ_MACH(nullptr, nullptr, nullptr));
    EXPECT_EQ(nullptr, Create_QVQ_LIMITS(nullptr));
}

TEST(DisplayRecordsTest, StateTextsAndTheirIndicators) {
    const int USER = QVQS_USER_HOLD, SYSTEM = QVQS_SYSTEM_HOLD, MOVED = QVQS_SYSTEM_HOLD | QVQS_MOVE_JOB_HOLD;
    // Expected results by state and hold bits: code is the text for form 2, text the one for form
    // 1, running and idle what the call must store. Hold bits replace the text of an idle step but
    // leave its idle mark at 1, whereas a step in STATE_HOLD counts as neither.
    struct {
        int state, flags;
        const char *code, *text;
        int running, idle;
    } cases[] = {
        {Step::STATE_IDLE, 0, "I", "Idle", 0, 1},
        {Step::STATE_UNEXPANDED, USER, "H", "User Hold", 0, 1},
        {Step::STATE_IDLE, SYSTEM, "S", "System Hold", 0, 1},
        {Step::STATE_IDLE, MOVED, "S", "System Hold (MoveJob)", 0, 1},
        {Step::STATE_IDLE, USER | SYSTEM, "HS", "User & System Hold", 0, 1},
        {Step::STATE_HOLD, USER | MOVED, "HS", "User & System Hold (Move Job)", 0, 0},
        {Step::STATE_HOLD, 0, "H", "Hold", 0, 0},
        {Step::STATE_PENDING, 0, "P", "Pending", 1, 0},
        {Step::STATE_STARTING, 0, "ST", "Starting", 1, 0},
        {Step::STATE_RUNNING, 0, "R", "Running", 1, 0},
        {Step::STATE_RUNNING, QVQS_CHECKPOINTING, "CK", "Checkpointing", 1, 0},
        {Step::STATE_REMOVE_PENDING, 0, "RP", "Remove Pending", 0, 0},
        {Step::STATE_COMPLETED, 0, "C", "Completed", 0, 0},
        {Step::STATE_TERMINATED, 0, "TX", "Terminated", 0, 0},
        {Step::STATE_SUBMISSION_ERR, 0, "SX", "Submission Error", 0, 0},
        {Step::STATE_NOTQUEUED, 0, "NQ", "Not Queued", 0, 0},
        {Step::STATE_PREEMPTED, 0, "E", "Preempted (user-initiated)", 0, 0},
        {Step::STATE_PREEMPT_PENDING, 0, "EP", "Preempt Pending (user-initiated)", 0, 0},
        {Step::STATE_RESUME_PENDING, 0, "MP", "Resume Pending", 0, 0},
        {Step::STATE_MIGRATE_PENDING, 0, "?", "Unknown", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // 7 is neither 0 nor 1, so a call that leaves an indicator unwritten fails the comparison.
        int running = 7, idle = 7;
        EXPECT_STREQ(c.code, GetStepStatus(c.state, c.flags, 2, &running, &idle, string("")));
        EXPECT_EQ(c.running, running);
        EXPECT_EQ(c.idle, idle);
        EXPECT_STREQ(c.text, GetStepStatus(c.state, c.flags, 1, &running, &idle, string("")));
    }
    int running = 0, idle = 0;
    // A preempted step's text carries the id; the pending text below is given the same id but
    // leaves it out.
    EXPECT_STREQ("Preempted (system-initiated-sched.3)",
                 GetStepStatus(Step::STATE_PREEMPTED, 0, 1, &running, &idle, string("sched.3")));
    EXPECT_STREQ("Preempt Pending (system-initiated)",
                 GetStepStatus(Step::STATE_PREEMPT_PENDING, 0, 1, &running, &idle, string("sched.3")));
    // A long id is cut so that the whole text, ")" included, fits the buffer.
    std::string id(100, 'p');
    std::string text = GetStepStatus(Step::STATE_PREEMPTED, 0, 1, &running, &idle, string(id.c_str()));
    // The part before the id takes 28 characters, 34 of the id's 100 follow and the bracket adds
    // one: 28 + 34 + 1 = 63, or 64 with the terminating null.
    EXPECT_EQ(63u, text.size());
    EXPECT_EQ("Preempted (system-initiated-" + std::string(34, 'p') + ")", text);
}

TEST(DisplayRecordsTest, TheSmallTextFunctions) {
    time_t t = 1767225600 + 86400 + 3661;  // 2026-01-02 01:01:01 UTC
    // The expected texts are UTC, so the zone is pinned, and tzset makes the C library pick up the
    // new TZ. The setting stays for the rest of the process.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_STREQ("01/02/2026 01:01", CreateTimeString(&t, 1));
    EXPECT_STREQ("01/02 01:01", CreateTimeString(&t, 0));
    EXPECT_EQ(nullptr, VectorStringToChar3(nullptr));
    Vector<string> none;
    // An empty vector still yields an allocated text that the caller must free, unlike the null
    // vector above.
    char* empty = VectorStringToChar3(&none);
    EXPECT_STREQ("", empty);
    free(empty);
    char shortText[] = "abc";
    // Three characters fit a limit of 4, so the same pointer comes back; a limit of 2 cuts the
    // text to ab.
    EXPECT_EQ(shortText, trunc_string(shortText, 4));
    EXPECT_STREQ("ab", trunc_string(shortText, 2));
    std::string huge(5000, 'x');
    // The result has a ceiling of its own: even with a limit of 4999 it ends at 4095 characters.
    EXPECT_EQ(4095u, strlen(trunc_string(&huge[0], 5000 - 1)));
    EXPECT_EQ(0, size_of_list(nullptr));
    char a[] = "a", b[] = "b";
    char** list = create_new_list(a);
    // The list is passed by address so that the function can replace the array. The second a and
    // the null are both ignored, which leaves two entries and the terminator.
    add_string_to_list(&list, b);
    add_string_to_list(&list, a);
    add_string_to_list(&list, nullptr);
    ASSERT_EQ(2, size_of_list((void**)list));
    EXPECT_STREQ("a", list[0]);
    EXPECT_STREQ("b", list[1]);
    EXPECT_EQ(nullptr, list[2]);
    // The entries are heap copies, not the local arrays a and b, so they are freed one by one
    // before the array that holds them.
    for (int i = 0; list[i] != nullptr; i++) free(list[i]);
    free(list);
    EXPECT_EQ(nullptr, create_new_list(nullptr));
}

}  // namespace
