// The long listing's own pieces over records made in the test: the machine
// tree as a table of fan-outs, a step without a limits record, the task
// instance and adapter requirement texts at their cuts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "DisplayRecords.h"
#include "LongListing.h"
#include "LongListingTexts.h"
#include "MachineTree.h"
#include "job/AdapterReq.h"
#include "job/Job.h"
#include "job/Step.h"
#include "support/CapturePrinter.h"

namespace {

// The record only borrows both strings, so they must outlive it and must not be freed through it.
// All other fields are zero.
QVQ_MACH machineRecord(const char* name, const char* status) {
    QVQ_MACH m = {};
    m.name = const_cast<char*>(name);
    m.status = const_cast<char*>(status);
    return m;
}

// Each case gives a fan-out, a starting index and the exact output. With fan-out 2 the children of
// m0 are 1 and 2; one level down the stride is 2, so m1 has 3 and 5 and m2 has 4 and 6, which
// gives the order 0, 1, 3, 5, 2, 4, 6.
TEST(MachineTreeTest, TheMachinesPrintInPreorderOfTheirFanOut) {
    const char* const NAMES[] = {"m0", "m1", "m2", "m3", "m4", "m5", "m6"};
    std::vector<QVQ_MACH> machines;
    // m4 alone is "SOME_RUNNING", yet the expected texts show it as RUNNING; m6 becomes IDLE below
    // to show that other statuses pass unchanged.
    for (int i = 0; i < 7; i++) machines.push_back(machineRecord(NAMES[i], i == 4 ? "SOME_RUNNING" : "RUNNING"));
    machines[6].status = const_cast<char*>("IDLE");
    const std::string HEADING = "Job Step Status on Allocated Hosts \n----------------------------------\n\n";
    struct {
        const char* what;
        int fanOut;
        const char* cluster;
        int from;
        std::string out;
    } cases[] = {
        {"fan-out 2", 2, nullptr, 0,
         HEADING + "    m0:RUNNING\n    m1:RUNNING\n    m3:RUNNING\n    m5:RUNNING\n    m2:RUNNING\n    m4:RUNNING\n"
                   "    m6:IDLE\n"},
        {"fan-out 3 from a cluster", 3, "east", 0,
         "\nJob Step Status on Allocated Hosts, from cluster east\n    m0:RUNNING\n    m1:RUNNING\n    m4:RUNNING\n"
         "    m2:RUNNING\n    m5:RUNNING\n    m3:RUNNING\n    m6:IDLE\n"},
        {"a subtree has no heading", 2, nullptr, 1, "    m1:RUNNING\n    m3:RUNNING\n    m5:RUNNING\n"},
        {"fan-out 0: the first machine alone", 0, nullptr, 0, HEADING + "    m0:RUNNING\n"},
        {"past the table: nothing", 2, nullptr, 7, ""},
        {"a fan-out far past the table", 2000000000, nullptr, 0,
         HEADING + "    m0:RUNNING\n    m1:RUNNING\n    m2:RUNNING\n    m3:RUNNING\n    m4:RUNNING\n    m5:RUNNING\n"
                   "    m6:IDLE\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CapturedDefault captured(D_ALWAYS);
        step_all_machines.clear();
        // The table holds pointers into `machines`, so that vector must not grow while they are in
        // use.
        for (QVQ_MACH& m : machines) step_all_machines.push_back(&m);
        hic_fan_out = c.fanOut;
        // A subtree needs the stride its parent would have passed on: m1 is a child of the root,
        // whose stride is 1, so its own stride is 1 times the fan-out.
        int stride = c.from == 0 ? 1 : c.fanOut;
        DisplayStepHTreePreorder(c.from, 0, stride, c.cluster);
        EXPECT_EQ(c.out, captured.log().all());
    }
    // The table is global and would otherwise keep pointers to records that die with this test.
    step_all_machines.clear();
}

// Builds a real job with one step, takes the limits record away and checks that each line of the
// limits section still appears, with its label and no value.
TEST(LongListingTest, AStepWithoutLimitsPrintsEveryLimitLineEmpty) {
    Job* job = Job::allocate();
    job->get_ref("test");
    job->id("hostB.5");
    job->number(5);
    job->host("hostB");
    Step* step = Step::allocate();
    step->number(0);
    job->addStep(step);
    QVQ_JOB* record = Create_QVQ_JOB(job, 0);
    QVQ_STEP* s = record->step[0];
    free(s->limits);
    // Nulling the pointer creates the case under test and also keeps the later Free_QVQ_JOB from
    // meeting a freed address.
    s->limits = nullptr;
    std::string out;
    {
        CapturedDefault captured(D_ALWAYS);
        DisplayStepLong(4, s, 1, job);
        // Copied out because `captured` ends with this block, before the checks below.
        out = captured.log().all();
    }
    size_t first = out.find("    Ckpt Hard Limit:");
    size_t after = out.find("            Comment:");
    ASSERT_NE(std::string::npos, first) << out;
    ASSERT_NE(std::string::npos, after) << out;
    // The limits section is what lies between its first label and the Comment label that follows
    // it.
    std::string limits = out.substr(first, after - first);
    int lines = 0;
    // Steps from line to line. The slice has to end in a newline, so that the last step lands on
    // its size and ends the loop.
    for (size_t at = 0; at < limits.size(); at = limits.find('\n', at) + 1) {
        std::string line = limits.substr(at, limits.find('\n', at) - at);
        // A line that ends right after its colon and blank carries no value.
        EXPECT_EQ(": ", line.substr(line.size() - 2)) << line;
        lines++;
    }
    // Adding or removing a limit line in the listing means changing this count.
    EXPECT_EQ(28, lines);
    Free_QVQ_JOB(record);
    // Free_QVQ_JOB is given the record first, while it can still be read; the record's own block
    // is released afterwards.
    free(record);
    job->rel_ref("test");
}

// Checks both sides of each cut: host labels of 48 and 49 characters, and requirement texts of
// 1018 and 1019.
TEST(LongListingTest, TaskInstancesAndAdapterListsAreCutWhereTheyMustBe) {
    struct {
        const char* machine;  // null: the instance has no machine
        std::string text;
    } instances[] = {
        {"hostD.rack7.example.com", "hostD:3:"},
        {".hidden", ":3:"},
        {"", "null:3:"},
        {nullptr, "null:3:"},
        {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuv", "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuv:3:"},
        {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvw.x", "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstu-:3:"},
    };
    for (const auto& c : instances) {
        QVQ_MACH machine = machineRecord(c.machine, nullptr);
        QVQ_TASK_INST instance = {};
        instance.id = 3;
        // Only the null entry leaves the machine out; the empty name keeps its machine and still
        // has to read "null".
        instance.machine = c.machine != nullptr ? &machine : nullptr;
        EXPECT_EQ(c.text, FormatTaskInstance(&instance)) << (c.machine ? c.machine : "no machine");
    }

    // One requirement's text is "(" name ",MPI,shared,IP,instances=1)":
    // 28 characters and the name.
    for (int length : {1018, 1019}) {
        SCOPED_TRACE(length);
        AdapterReq* req = new AdapterReq();
        req->get_ref("test");
        // For 1018 the name is 990 characters long, for 1019 it is 991.
        req->name(std::string(length - 28, 'a').c_str());
        req->protocol("MPI");
        QVQ_ADAPTER_REQ record = {};
        record.req = req;
        QVQ_ADAPTER_REQ* list[] = {&record, nullptr};
        std::string text = FormatAdapterReqList(list, 1);
        // The longer text keeps its 1019 characters and gains the four of "...)", hence 1023.
        EXPECT_EQ(length == 1018 ? 1018u : 1023u, text.size());
        EXPECT_EQ(length == 1018 ? "=1)" : "...)", text.substr(text.size() - (length == 1018 ? 3 : 4)));
        req->rel_ref("test");
    }
    // A null list gives the empty text whatever the count says.
    EXPECT_STREQ("", FormatAdapterReqList(nullptr, 3));
}

}  // namespace
