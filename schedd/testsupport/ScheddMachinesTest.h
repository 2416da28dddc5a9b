// The fixture of the daemon tests whose steps run on machines: hostA (the
// daemon), hostB (the fake central manager and resource manager) and three
// fake start daemons (hostC, hostD, hostE) journaling the hierarchical
// orders they get. Orders go from a FakePeer on the sender's machine.
#ifndef QV_SCHEDD_SCHEDD_MACHINES_TEST_H
#define QV_SCHEDD_SCHEDD_MACHINES_TEST_H

#include <string>
#include <vector>

#include "FakeStartds.h"
#include "ScheddDaemonTest.h"
#include "SendersByUser.h"
#include "fwork/RouteWord.h"
#include "job/StepVars.h"

namespace qvharness {

class ScheddMachinesTest : public ScheddDaemonTest {
protected:
    static constexpr int NO_REPLY = FakePeer::NO_ACK;

    ScheddMachinesTest()
        : ScheddDaemonTest(5), fakes(QV_FAKE_STARTD, programs, segments, block, tree.root() + "/startd") {
        config.set("SCHEDD_DEBUG", "D_ALWAYS D_JOB D_FULLDEBUG D_COMMAND D_HIERARCHICAL D_FAIRSHARE");
        config.set("QUIVR_ADMIN", ADMINISTRATOR_NAME);
        resmgr.answer(QueryMachineVersionCmd, FakePeer::Reply::none());
        resmgr.answer(ScheddInfoTransaction, FakePeer::Reply::none());
    }

    // The daemon serving with its key range, and the three start daemons.
    void serve() {
        ASSERT_NO_FATAL_FAILURE(startServing());
        ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
        for (const char* host : {"hostC", "hostD", "hostE"}) ASSERT_TRUE(fakes.start(host)) << host;
    }

    // Stops the daemon (SIGTERM, or `sig`) and starts it again on the same
    // spool; the fakes go on.
    void restart(int sig = SIGTERM) {
        int before = log.count("Setting job key range");
        ASSERT_TRUE(programs.signal(daemon, sig));
        ASSERT_EQ(sig == SIGTERM ? 0 : 1000 + sig, exitStatus());
        managers = false;
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(waitUntil([&] { return log.count("Setting job key range") > before; }, 20000))
            << log.text();
    }

    // One order from `host` as `who` (origin the central manager's); the
    // reply int read within `reply_ms` (0: none read), NO_REPLY when none.
    int order(const char* host, int code, const Body& body, int reply_ms = 10000, Who who = DAEMON_USER) {
        int reply = NO_REPLY;
        runAs(who, [&] {
            FakePeer sender(block, host);
            sender.setTimeout(reply_ms > 0 ? reply_ms : 2000);
            ASSERT_TRUE(sender.connect(address(), SCHEDD_PORT));
            Header header;
            header.origin = QV_XactCM;
            header.destination = QV_XactSchedd;
            ASSERT_TRUE(sender.send(code, body, header));
            if (reply_ms > 0) reply = sender.ack();
            ASSERT_TRUE(sender.sendEndOfTransmission());
            EXPECT_TRUE(sender.closedByPeer(10000));
        });
        return reply;
    }

    // `host` reports `step` in `state` (63). Returns once the daemon has
    // applied the report: it acknowledges before it applies.
    void reportState(const char* host, const std::string& step, int state) {
        const std::string applied = "STATUS_UPDATE: Status update for step " + step + " done.";
        int before = log.count(applied);
        ASSERT_TRUE(fakes.rescript(host, "report 0 63 step=" + step + " state=" + std::to_string(state) + "\n"));
        ASSERT_TRUE(fakes.waitForLines(host, "report code=63", 1)) << log.text();
        ASSERT_TRUE(waitUntil([&] { return log.count(applied) > before; }, 10000)) << log.text();
    }

    // The central manager's start order for step `id` on hostC with a soft
    // wall clock limit of `soft` seconds (the hard one a minute later), as
    // a simulated step gets it; its reply.
    int simulatedStartOrder(const std::string& id, int soft) {
        Step* step = Step::allocate();
        step->get_ref("test");
        step->id(id.c_str());
        step->stepVars()->wallClockLimit().set(QvLimit::LIMIT_WALL_CLOCK, soft + 60, soft);
        QvMachine* m = dynamic_cast<QvMachine*>(Machine::get_machine("hostC"));
        MachineStatusSet::cursor_t c = nullptr;
        step->machineStatus().insert_last(*m, c);
        Body body;
        body.str(id).object(*step, QV_PROTOCOL_VERSION, routeWord(QV_XactCM, QV_XactSchedd, JobStartCmd));
        step->rel_ref("test");
        return order("hostB", JobStartCmd, body);
    }

    // A step on the three start daemons' machines, each in `machine_state`.
    static StepSpec onThreeMachines(Step::state_code state, Status::state_code machine_state, int step_var_flags = 0) {
        StepSpec spec{state, true, machine_state, false};
        spec.step_var_flags = step_var_flags;
        spec.machines = {"hostC", "hostD", "hostE"};
        return spec;
    }

    // The reports of `code` the central manager got.
    std::vector<Received> reports(int code) {
        std::vector<Received> seen;
        for (const Received& r : negotiator.journal())
            if (!r.malformed && r.code == code) seen.push_back(r);
        return seen;
    }

    // Ends the daemon and reads the store's steps back, in job order.
    std::vector<Step*> storedSteps() {
        EXPECT_TRUE(programs.signal(daemon, SIGTERM));
        EXPECT_EQ(0, exitStatus());
        std::vector<Step*> steps;
        for (Job* job : readStore()) {
            JobStepList::cursor_t cursor = nullptr;
            while (Step* s = job->steps()->next(cursor)) steps.push_back(s);
        }
        return steps;
    }

    // The Status of `host` in `step`; null when it has none.
    static Status* statusOn(Step* step, const char* host) {
        MachineStatusSet::cursor_t c = nullptr;
        for (QvMachine* m = step->machineStatus().next(c); m != nullptr; m = step->machineStatus().next(c))
            if (m->getName() == host) return step->machineStatus().attribute(c);
        return nullptr;
    }

    // The job commands `host` got for `step` with code `command`.
    int commandsTo(const char* host, int command, const char* step) {
        std::string text = "command=" + std::to_string(command) + " class=HierJobCmd step=" + step;
        int n = 0;
        for (const std::string& line : fakes.journal(host)) n += line.find(text) != std::string::npos;
        return n;
    }

    // The step as the answer to a query by its id carries it, as bytes (to
    // look for a text in it); `user` is the name the query claims.
    std::string queriedStep(const char* step, const char* user) {
        FakePeer command(block, "hostA");
        Body body;
        appendWords(body, queryRequest(4, {}, {step}, user));
        Header header;
        header.origin = QV_XactCommand;
        header.destination = QV_XactSchedd;
        std::vector<unsigned> words;
        EXPECT_TRUE(command.connect(address(), SCHEDD_PORT) && command.send(QueryJobsCmd, body, header) &&
                    command.readRecord(words));
        std::string bytes;
        for (unsigned w : words)
            for (int shift = 24; shift >= 0; shift -= 8) bytes += (char)(w >> shift & 0xff);
        return bytes;
    }

    FakeStartds fakes;
};

}  // namespace qvharness

#endif
