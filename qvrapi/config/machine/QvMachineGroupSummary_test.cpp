// The machine group query's summary of a group's members, as the group
// carries it on the machine group query's reply, and while start daemon
// reports change the members from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "config/QvMachine.h"
#include "config/QvMachineGroup.h"
#include "fwork/AllCommands.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"
#include "support/ObjectCoding.h"

namespace {

struct Member {
    const char* name;
    int schedd_state;  // 0 running, 1 drained, 2 draining, 3 and 4 flushed and flushing, 7 down
    int schedd_runs_here;
    const char* startd_state;
    int tasks;
    int total_jobs;
    int steps;  // one of each step count
};

// The sums in the listing's order, as one line.
std::string sums(const QvMachineGroup& g) {
    char text[512];
    snprintf(text, sizeof text,
             "machines %d schedd %d/%d down %d drained %d draining %d running %d jobs %d | steps %d %d %d %d %d %d %d "
             "%d %d | startd %d/%d down %d suspend %d idle %d running %d busy %d tasks %d",
             g.member_total, g.schedd_avail, g.schedd_total, g.schedd_down, g.schedd_drained, g.schedd_draining,
             g.schedd_running, g.schedd_total_job_steps, g.step_starting, g.step_idle, g.step_held, g.step_pending,
             g.step_remove_pending, g.step_unexpanded, g.step_removed, g.step_completed, g.step_running,
             g.startd_avail, g.startd_total, g.startd_down, g.startd_suspend, g.startd_idle, g.startd_running,
             g.startd_busy, g.startd_running_tasks);
    return text;
}

class MachineGroupSummaryTest : public ::testing::Test {
protected:
    ~MachineGroupSummaryTest() override { clear(); }
    void add(const Member& m) {
        QvMachine* machine = new QvMachine;
        machine->get_ref("test");
        machine->setName(m.name);
        machine->schedd_state = m.schedd_state;
        machine->set_schedd_runs_here(m.schedd_runs_here);
        machine->set_startd_state(m.startd_state);
        machine->set_startd_running(m.tasks);
        machine->schedd_total_jobs = m.total_jobs;
        for (int* step : {&machine->schedd_starting, &machine->schedd_idle, &machine->schedd_held,
                          &machine->schedd_pending, &machine->schedd_remove_pending, &machine->schedd_unexpanded,
                          &machine->schedd_removed, &machine->schedd_completed, &machine->schedd_running})
            *step = m.steps;
        group.add_member_machine(machine);
        machines.push_back(machine);
    }
    void clear() {
        for (QvMachine* m : machines) {
            group.remove_member_machine(m);
            m->rel_ref("test");
        }
        machines.clear();
    }
    QvMachineGroup group;
    std::vector<QvMachine*> machines;
};

// The counts take each member by the rules of the machines outside every
// group; the state counts name only their own states (a start daemon state
// in another case counts as that state), and the sums reach the reader.
TEST_F(MachineGroupSummaryTest, TheSumsOverTheMembersTravelWithTheGroup) {
    group.setName("rack1");
    const struct {
        const char* what;
        std::vector<Member> members;
        const char* sums;
    } cases[] = {
        {"no member", {},
         "machines 0 schedd 0/0 down 0 drained 0 draining 0 running 0 jobs 0 | steps 0 0 0 0 0 0 0 0 0 | "
         "startd 0/0 down 0 suspend 0 idle 0 running 0 busy 0 tasks 0"},
        {"every job-queue daemon state",
         {{"m0", 0, 1, "Idle", 0, 1, 1}, {"m1", 1, 1, "Idle", 0, 2, 0}, {"m2", 2, 1, "Idle", 0, 3, 0},
          {"m3", 3, 1, "Idle", 0, 0, 0}, {"m4", 4, 0, "Idle", 0, 0, 0}, {"m7", 7, 1, "Idle", 0, 5, 2}},
         "machines 6 schedd 5/5 down 1 drained 1 draining 1 running 1 jobs 11 | steps 3 3 3 3 3 3 3 3 3 | "
         "startd 6/6 down 0 suspend 0 idle 6 running 0 busy 0 tasks 0"},
        {"every start daemon state",
         {{"a", 0, 1, "down", 0, 0, 0}, {"b", 0, 1, "Suspend", 1, 0, 0}, {"c", 0, 1, "Idle", 0, 0, 0},
          {"d", 0, 1, "Idle", 0, 0, 0}, {"e", 0, 1, "Running", 2, 0, 0}, {"f", 0, 1, "BUSY", 4, 0, 0},
          {"g", 0, 1, "Drain", 3, 0, 0}},
         "machines 7 schedd 7/7 down 0 drained 0 draining 0 running 7 jobs 0 | steps 0 0 0 0 0 0 0 0 0 | "
         "startd 6/7 down 1 suspend 1 idle 2 running 1 busy 1 tasks 10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        for (const Member& m : c.members) add(m);
        group.consolidate_machine_info();
        EXPECT_EQ(c.sums, sums(group));
        Bytes bytes = encoded([&](QvStream& s) {
            s.routeFlag(routeWord(QV_XactResd, QV_XactAPI, QueryMachineGroupCmd));
            return group.route(s) == 1;
        });
        QvMachineGroup read;
        DecodeStream stream(bytes);
        ASSERT_EQ(1, read.route(*stream));
        EXPECT_EQ(c.sums, sums(read));
    }
}

// Reports take the group's lock under their machine's; the sum runs
// meanwhile without deadlock or race, and every sum sees each member once.
TEST_F(MachineGroupSummaryTest, TheSumRunsWhileReportsArrive) {
    group.setName("rack1");
    const int MEMBERS = 8, REPORTS = 400, SUMS = 200;
    for (int i = 0; i < MEMBERS; i++) {
        std::string name = "m" + std::to_string(i);
        add({name.c_str(), 0, 1, "Idle", 0, 0, 0});
    }
    std::vector<std::thread> reporters;
    for (int t = 0; t < 4; t++)
        reporters.emplace_back([&, t] {
            for (int r = 0; r < REPORTS; r++) {
                QvMachine* m = machines[(t * 2 + r) % MEMBERS];
                m->lockMachine("report");
                m->set_startd_state(r % 2 ? "Busy" : "Idle");
                m->set_startd_running(r % 2);
                group.add_member_machine(m);  // refiled as a report does, under the machine's lock
                m->unlockMachine("report");
            }
        });
    int bad = 0;
    for (int s = 0; s < SUMS; s++) {
        group.consolidate_machine_info();
        group.group_lock.pr();
        if (group.member_total != MEMBERS || group.startd_idle + group.startd_busy != MEMBERS ||
            group.startd_running_tasks != group.startd_busy)
            bad++;
        group.group_lock.v();
    }
    for (std::thread& t : reporters) t.join();
    EXPECT_EQ(0, bad);
}

}  // namespace
