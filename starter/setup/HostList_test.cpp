// The step's machines by task id, and the search for a task instance, over
// steps whose nodes, tasks and instances the test lays out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JobMgr.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"
#include "job/TaskInstance.h"

namespace {
struct Inst {
    int id;
    const char* machine;
};

// A job of one step: one node per entry of `nodes`, each with one task
// holding the instances; a first instance of id -1 makes its task MASTER.
Job* layout(const std::vector<std::vector<Inst>>& nodes) {
    Job* job = new Job();
    Credential* owner = new Credential();
    owner->userName("nobody");
    job->credential(*owner);
    Step* step = new Step();
    step->id("hosta.3.0");
    for (const std::vector<Inst>& instances : nodes) {
        Node* node = new Node();
        Task* task = new Task();
        if (!instances.empty() && instances.front().id == -1) task->taskType(Task::MASTER);
        for (const Inst& i : instances) {
            TaskInstance* ti = new TaskInstance(i.id);
            ti->machineName(i.machine);
            task->addTaskInstance(ti);
        }
        node->addTask(task);
        step->addNode(node);
    }
    job->addStep(step);
    return job;
}

std::vector<std::string> hosts(JobMgr& mgr) {
    std::vector<std::string> out;
    for (int i = 0; i < mgr.host_list.size(); i++)
        out.push_back(mgr.host_list[i] != nullptr ? mgr.host_list[i] : "(none)");
    return out;
}
}  // namespace

TEST(HostList, MachinesStandAtTheirTaskIds) {
    struct Row {
        const char* name;
        std::vector<std::vector<Inst>> nodes;
        std::vector<std::string> expected;
    } rows[] = {
        {"the master task's one instance", {{{-1, "m0"}}}, {"m0"}},
        {"master and tasks over two nodes, out of order",
         {{{-1, "m0"}}, {{2, "c2"}, {0, "c0"}}, {{1, "c1"}}},
         {"c0", "c1", "c2"}},
        {"master and one task", {{{-1, "m0"}}, {{0, "c0"}}}, {"c0"}},
        {"a task id beyond the instance count grows the list", {{{-1, "m0"}}, {{0, "c0"}, {3, "c3"}}},
         {"c0", "(none)", "(none)", "c3"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        JobMgr mgr(layout(row.nodes));
        ASSERT_EQ(0, mgr.getFullJob());
        mgr.buildHostList();
        EXPECT_EQ(hosts(mgr), row.expected);
        // The entries are the job's own names, not copies.
        TaskInstance* first = mgr.findTaskInstance(0);
        if (first != nullptr) {
            EXPECT_EQ(mgr.host_list[0], first->machineName().c_str());
        }
    }
}

TEST(HostList, TheFirstInstanceInNodeTaskAndInstanceOrderIsFound) {
    JobMgr mgr(layout({{{-1, "m0"}}, {{1, "c1"}, {0, "c0"}}, {{1, "late"}}}));
    ASSERT_NE(mgr.findTaskInstance(1), nullptr);
    EXPECT_EQ(std::string(mgr.findTaskInstance(1)->machineName().c_str()), "c1");
    EXPECT_EQ(std::string(mgr.findTaskInstance(-1)->machineName().c_str()), "m0");
    EXPECT_EQ(mgr.findTaskInstance(7), nullptr);
    mgr.findTaskInstance(0)->state(TaskInstance::STATE_RUNNING);
    mgr.findTaskInstance(1)->state(TaskInstance::STATE_RUNNING);
    EXPECT_EQ(std::string(mgr.findTaskInstance(TaskInstance::STATE_RUNNING)->machineName().c_str()), "c1");
    EXPECT_EQ(mgr.findTaskInstance(TaskInstance::STATE_COMPLETED), nullptr);
}
