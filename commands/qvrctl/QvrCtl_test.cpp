// qvrctl as an administrator runs it, against fake masters on the hosts of
// a loopback block (hostA, the local machine, whose master also serves the
// real resource manager; hostB and hostC accept every order, hostD's master
// refuses the sender, hostF's hangs up, nothing listens on hostE), with the test tree's
// remote shell and master program journaling what they are given.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ApiTestInstallation.h"
#include "CommandRun.h"
#include "ControlRequest.h"
#include "WholeFile.h"
#include "job/CtlType.h"

namespace qvharness {
namespace {

// Configured as BIN and expected again as the directory of the qvrctl named in remote start
// commands. Those commands are only journaled, so the path need not exist here.
const char* const BIN = "/opt/qv/bin";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The argument lists of a journal of "arg <word>" lines and "--" ends.
std::vector<std::vector<std::string>> runsOf(const std::string& journal) {
    // One run is open from the start and each "--" opens the next: "arg a", "--" gives {{a}, {}}
    // before the last entry is dropped.
    std::vector<std::vector<std::string>> runs(1);
    std::istringstream in(readWhole(journal));
    std::string line;
    while (std::getline(in, line)) {
        // The rest of the line after "arg " is one word, spaces included, so a whole remote
        // command passed as a single argument stays a single entry.
        if (line == "--") runs.emplace_back();
        else if (line.rfind("arg ", 0) == 0) runs.back().push_back(line.substr(4));
    }
    // Drops the run still open at the end: an empty journal gives no runs, and words not yet
    // closed by "--" are not counted.
    runs.pop_back();
    return runs;
}

// Fixture for a six-host cluster seen from hostA. Control orders are checked through what the
// peers received, program starts through the two journals. Both only grow during a test, so tests
// compare against earlier counts or index past earlier runs.
class QvrCtlTest : public ApiTestInstallation {
protected:
    QvrCtlTest() : masterB(block, "hostB"), masterC(block, "hostC"), masterD(block, "hostD") {
        config.setMachines({"hostA", "hostB", "hostC", "hostD", "hostE", "hostF"});
        // Past the configuration's first four hosts: made once it names it.
        masterF.reset(new FakePeer(block, "hostF"));
        // Programs qvrctl would start are replaced by ones that journal their arguments. The core
        // dump directory is set because it must turn up as the -C argument of a started master.
        config.set("MASTER", QV_RECORDING_MASTER);
        config.set("BIN", BIN);
        config.set("QV_RSH_COMMAND", QV_FAKE_RSH);
        config.set("MASTER_COREDUMP_DIR", tree.root() + "/core");
        // ack(0) accepts an order and ack(-1) refuses it, which qvrctl has to report as a missing
        // administrator's right. hostE gets no peer at all, so a connection to it fails.
        master.answer(ControlCmd, FakePeer::Reply::ack(0));
        masterB.answer(ControlCmd, FakePeer::Reply::ack(0));
        masterC.answer(ControlCmd, FakePeer::Reply::ack(0));
        masterD.answer(ControlCmd, FakePeer::Reply::ack(-1));
        masterF->answer(ControlCmd, FakePeer::Reply::hangUp());
    }

    void SetUp() override {
        ApiTestInstallation::SetUp();
        // A skip in the base SetUp returns only from that function; without this check the steps
        // below would run on a fixture that was never set up.
        if (IsSkipped()) return;
        // One test runs qvrctl as uid 65534, which must be able to pass through this directory.
        ASSERT_EQ(0, chmod(tree.root().c_str(), 0755));
        ASSERT_NO_FATAL_FAILURE(open());
        ASSERT_NO_FATAL_FAILURE(startResourceManager());
        // The resource manager lists the machines it has heard from.
        for (const char* host : {"hostB", "hostC", "hostD", "hostE", "hostF"})
            ASSERT_NO_FATAL_FAILURE(heardFrom(host, Report()));
        // Six is hostA plus the five hosts reported above. Waiting here keeps a -g test from
        // starting while the list is still incomplete.
        ASSERT_TRUE(waitUntil([&] { return query(QVR_MACHINES_QUERY).objects.size() == 6; }, 20000, 20))
            << resmgr_log.text();
        // The same port serves for all, since each peer is bound to its own host of the block.
        ASSERT_TRUE(masterB.listen(9616));
        ASSERT_TRUE(masterC.listen(9616));
        ASSERT_TRUE(masterD.listen(9616));
        ASSERT_TRUE(masterF->listen(9616));
        // The journals are made beforehand and opened to everyone: the directory's 0755 mode would
        // not let an ordinary user's run create them.
        for (const std::string& j : {rshJournal(), masterJournal()}) {
            std::ofstream(j).close();
            ASSERT_EQ(0, chmod(j.c_str(), 0666));
        }
    }

    std::string rshJournal() { return tree.root() + "/rsh.journal"; }
    std::string masterJournal() { return tree.root() + "/master.journal"; }

    // Runs qvrctl as if on hostA. `runAs` is put in front of the command line, for a program that
    // changes identity and then executes the rest; `extra` goes last in the environment.
    CommandOutcome run(const std::vector<std::string>& args, const std::vector<std::string>& extra = {},
                       const std::vector<std::string>& runAs = {}) {
        std::vector<std::string> argv = runAs;
        argv.push_back(QV_QVRCTL);
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = commandEnvironment(segments, "hostA", Catalogs::FOUND);
        env.push_back("QV_FAKE_RSH_JOURNAL=" + rshJournal());
        env.push_back("QV_RECORDING_MASTER_JOURNAL=" + masterJournal());
        env.insert(env.end(), extra.begin(), extra.end());
        return runCommand(argv, env, tree.root());
    }

    // The control types each master was sent since `before` (orders per
    // host at the time).
    std::map<std::string, std::vector<int>> typesSince(const std::map<std::string, size_t>& before) {
        // A host gets an entry only when it has a new order, so an empty map means that none of
        // the compared masters was sent anything.
        std::map<std::string, std::vector<int>> types;
        for (auto& [host, peer] : masters()) {
            std::vector<ControlOrderSeen> orders = controlOrdersOf(*peer);
            // The peers keep their full list of orders, so the earlier count is the index of the
            // first new one: with 3 before and 4 now, only index 3 is read. A host missing from
            // `before` is read from the start.
            for (size_t i = before.count(host) ? before.at(host) : 0; i < orders.size(); i++) {
                EXPECT_TRUE(orders[i].ok);
                types[host].push_back(orders[i].type);
            }
        }
        return types;
    }
    std::map<std::string, size_t> counts() {
        std::map<std::string, size_t> n;
        for (auto& [host, peer] : masters()) n[host] = controlOrdersOf(*peer).size();
        return n;
    }
    // hostA's peer comes from the base fixture. hostF is left out, so what its master receives
    // before hanging up never enters a comparison.
    std::map<std::string, FakePeer*> masters() {
        return {{"hostA", &master}, {"hostB", &masterB}, {"hostC", &masterC}, {"hostD", &masterD}};
    }

    FakePeer masterB, masterC, masterD;
    std::unique_ptr<FakePeer> masterF;
};

// One command line and its complete effect: `status` and `types` must match exactly, while `lines`
// are substrings that must appear.
struct OrderCase {
    std::vector<std::string> args;
    int status;
    std::map<std::string, std::vector<int>> types;  // per host, in order
    std::vector<std::string> lines;                 // each printed (out or err)
};

// Runs every case as its own process on one shared fixture. This pins how a keyword and its
// operand select a control type, for example "drain" as DRAIN but "drain jobmgr" as DRAINSCHEDD,
// and that rejected input sends no order.
TEST_F(QvrCtlTest, EachKeywordReachesTheMastersItNames) {
    // An empty map demands silence from hostA, hostB and hostC only, because hostD is removed
    // before the comparison. Hosts that fail under -g are expected in `lines` and in the status 1.
    const std::vector<OrderCase> cases = {
        {{"stop"}, 0, {{"hostA", {SHUTDOWN}}}, {"qvrctl: Sent stop command to host hostA"}},
        {{"-h", "hostB", "recycle"}, 0, {{"hostB", {RECYCLE}}}, {"qvrctl: Sent recycle command to host hostB"}},
        {{"-h", "hostC", "reconfig"}, 0, {{"hostC", {REREAD_CONFIG}}}, {}},
        {{"-h", "hostB", "drain"}, 0, {{"hostB", {DRAIN}}}, {}},
        {{"-h", "hostB", "drain", "jobmgr"}, 0, {{"hostB", {DRAINSCHEDD}}}, {}},
        {{"-h", "hostB", "resume"}, 0, {{"hostB", {RESUME}}}, {}},
        {{"-h", "hostB", "resume", "jobmgr"}, 0, {{"hostB", {RESUMESCHEDD}}}, {}},
        {{"-h", "hostC", "dumplogs"}, 0, {{"hostC", {DUMPLOGS}}}, {}},
        {{"-h", "hostC", "dumplogs", "buffer"}, 0, {{"hostC", {DUMPLOGS}}}, {}},
        {{"-h", "hostC", "dumplogs", "locks"}, 0, {{"hostC", {DUMPLOCKS}}}, {}},
        {{"-q", "-h", "hostC", "capture", "ev"}, 0, {{"hostC", {CAPTURE}}}, {}},
        {{"capture"}, 1, {}, {"qvrctl: 2512-185 No event name specified for capture. Command was not sent."}},
        {{"dumplogs", "x"}, 1, {}, {"qvrctl: 2512-040 Invalid input specified: \"x\" is not valid for \"dumplogs\"."}},
        {{"bogus"}, 1, {}, {"qvrctl: 2512-182 The keyword bogus is not valid."}},
        {{"-g", "-h", "hostB", "stop"}, 1, {},
         {"qvrctl: 2512-039 The -h option is not compatible with any of the following options: -g."}},
        // hostD refuses, hostE is down, hostF hangs up: counted, and the
        // others are served.
        {{"-g", "drain", "jobmgr"},
         1,
         {{"hostA", {DRAINSCHEDD}}, {"hostB", {DRAINSCHEDD}}, {"hostC", {DRAINSCHEDD}}},
         {"qvrctl: 2512-025 Only the Quiverstack administrator is permitted to issue this command.",
          "qvrctl: 2512-183 Error occurred sending drain command to hostE",
          "qvrctl: 2512-183 Error occurred sending drain command to hostF"}},
        {{"-h", "hostD", "stop"}, 1, {},
         {"qvrctl: 2512-025 Only the Quiverstack administrator is permitted to issue this command."}},
        {{"-h", "hostE", "stop"}, 1, {}, {"qvrctl: 2512-183 Error occurred sending stop command to hostE"}},
        {{"-h", "host;touch x", "stop"}, 1, {},
         {"qvrctl: 2512-188 Error allocating machine object for host;touch x."}},
    };
    for (const OrderCase& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        // Must be taken right before the run, or orders of the previous case would be counted for
        // this one.
        std::map<std::string, size_t> before = counts();
        CommandOutcome r = run(c.args);
        EXPECT_EQ(c.status, r.status) << what << r.out << r.err;
        std::map<std::string, std::vector<int>> types = typesSince(before);
        // hostD's refused orders are journaled before the answer.
        types.erase("hostD");
        // The whole maps are compared, so an order that reaches a host not named fails the case
        // just as a lost one does.
        EXPECT_EQ(c.types, types) << what << r.out << r.err;
        // Both streams are joined: the cases do not fix which one carries a message.
        for (const std::string& line : c.lines) EXPECT_TRUE(contains(r.out + r.err, line)) << what << r.out << r.err;
        // Picks out the capture case by its last word. It is the one case here whose order carries
        // a name, so the order's contents are checked on it.
        if (c.args.back() == "ev") {
            std::vector<ControlOrderSeen> orders = controlOrdersOf(masterC);
            ASSERT_FALSE(orders.empty());
            EXPECT_EQ(std::vector<std::string>{"ev"}, orders.back().names);
            EXPECT_EQ("root", orders.back().user);
            EXPECT_EQ(0, orders.back().uid);
            // The master decides on the credential, which comes along.
            EXPECT_GT(orders.back().credential_bytes, 0u);
            // The case runs with -q, so even the success line must be absent.
            EXPECT_TRUE(r.out.empty()) << r.out;
        }
    }
    // Over all the cases, including those for other hosts, the remote shell was never run: these
    // keywords travel to the masters as control orders.
    EXPECT_EQ(0u, runsOf(rshJournal()).size()) << readWhole(rshJournal());
}

// "start" cannot be an order, as no master need be listening yet. It runs the master program for
// the local host and, through the remote shell, qvrctl on the others.
TEST_F(QvrCtlTest, StartRunsTheMasterHereAndQvrctlElsewhere) {
    CommandOutcome local = run({"start", "drained"});
    EXPECT_EQ(0, local.status) << local.out << local.err;
    EXPECT_TRUE(contains(local.out, "qvrctl: Attempting to start Quiverstack on host hostA")) << local.out;
    std::vector<std::vector<std::string>> masterRuns = runsOf(masterJournal());
    ASSERT_EQ(1u, masterRuns.size());
    // "drained" becomes -d, and the configured dump directory follows -C.
    EXPECT_EQ((std::vector<std::string>{"-d", "-C", tree.root() + "/core"}), masterRuns[0]);

    CommandOutcome all = run({"-q", "-g", "start"});
    EXPECT_EQ(0, all.status) << all.out << all.err;
    EXPECT_EQ("", all.out);
    masterRuns = runsOf(masterJournal());
    // The journal still holds the first run, so the new one is at index 1.
    ASSERT_EQ(2u, masterRuns.size());
    EXPECT_EQ((std::vector<std::string>{"-q", "-C", tree.root() + "/core"}), masterRuns[1]);
    std::vector<std::vector<std::string>> remote = runsOf(rshJournal());
    // The remote command is one argument with each of its words quoted, as in '/opt/qv/bin/qvrctl'
    // '-q' 'start'. -q is passed on but -g is not, so each remote qvrctl starts only its own host.
    // hostD, hostE and hostF belong here too, because their masters' answers play no part in a
    // start.
    std::vector<std::vector<std::string>> expected;
    for (const char* host : {"hostB", "hostC", "hostD", "hostE", "hostF"})
        expected.push_back({host, "-n", std::string("'") + BIN + "/qvrctl' '-q' 'start'"});
    EXPECT_EQ(expected, remote);
}

TEST_F(QvrCtlTest, VersionAndCheckRunTheMasterProgramWithoutALocalShell) {
    // This file would appear if a shell ever interpreted the LANG value given below, which carries
    // a touch command after the semicolon.
    std::string made = tree.root() + "/made-by-lang";
    std::string hosts = tree.root() + "/rsh.hosts";
    std::ofstream(hosts) << "hostB -\n";
    // With the hosts file set, the hostB command gets as far as the master program, which is the
    // first of the two master runs counted at the end.
    CommandOutcome r = run({"-h", "hostB", "version"}, {"LANG=x;touch " + made, "QV_FAKE_RSH_HOSTS=" + hosts});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Quivr_master version listing")) << r.out << r.err;
    struct stat st;
    // stat has to fail: the file must not exist.
    EXPECT_NE(0, stat(made.c_str(), &st));
    std::vector<std::vector<std::string>> remote = runsOf(rshJournal());
    ASSERT_EQ(1u, remote.size());
    // The unusual LANG value is also left out of the remote command, which starts directly with
    // the program.
    EXPECT_EQ((std::vector<std::string>{"hostB", "-n", std::string("'") + QV_RECORDING_MASTER + "' '-E'"}),
              remote[0]);

    // An ordinary locale name is passed on, as a quoted assignment in front of the program. No
    // hosts file is given this time, so the run shows only in the remote shell's journal.
    CommandOutcome named = run({"-h", "hostC", "version"}, {"LANG=C.UTF-8"});
    EXPECT_EQ(0, named.status) << named.out << named.err;
    remote = runsOf(rshJournal());
    ASSERT_EQ(2u, remote.size());
    EXPECT_EQ(std::string("'LANG=C.UTF-8' '") + QV_RECORDING_MASTER + "' '-E'", remote[1].back());

    // -g is reported as not valid for ckconfig, yet the check still runs on this machine and the
    // status stays 0.
    CommandOutcome check = run({"-g", "ckconfig"});
    EXPECT_EQ(0, check.status) << check.out << check.err;
    EXPECT_TRUE(contains(check.out, "qvrctl: 2512-040 Invalid input specified: \"ckconfig\" is not valid for \"-g\"."))
        << check.out;
    EXPECT_TRUE(contains(check.out, "configuration check")) << check.out;
    // Still the two version runs: the check went to no other host.
    EXPECT_EQ(2u, runsOf(rshJournal()).size());
    std::vector<std::vector<std::string>> masterRuns = runsOf(masterJournal());
    ASSERT_EQ(2u, masterRuns.size());
    // Index 0 is the -E run made for hostB; the check is the run with -c.
    EXPECT_EQ(std::vector<std::string>{"-c"}, masterRuns[1]);
}

// The limits on a user who is not an administrator differ by keyword: start goes ahead, stop is
// refused by qvrctl, and rmshm is left to the configurator.
TEST_F(QvrCtlTest, AnOrdinaryUserMayStartButNotControlOrRemove) {
    // Drops to uid and gid 65534 with no supplementary groups, which only a privileged test
    // process can do.
    const std::vector<std::string> nobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    CommandOutcome start = run({"start"}, {}, nobody);
    EXPECT_EQ(0, start.status) << start.out << start.err;
    EXPECT_EQ(1u, runsOf(masterJournal()).size()) << start.out << start.err;

    std::map<std::string, size_t> before = counts();
    CommandOutcome stop = run({"stop"}, {}, nobody);
    EXPECT_EQ(1, stop.status);
    EXPECT_TRUE(contains(stop.out + stop.err,
                         "qvrctl: 2512-025 Only the Quiverstack administrator is permitted to issue this command."))
        << stop.out << stop.err;
    // The message is the one hostD's refusal gives, but here no master received an order: the
    // command stopped before sending.
    EXPECT_TRUE(typesSince(before).empty());

    // The configurator's own rule decides, and its status is the command's.
    CommandOutcome rmshm = run({"rmshm"}, {}, nobody);
    EXPECT_EQ(1, rmshm.status) << rmshm.out << rmshm.err;
    EXPECT_TRUE(contains(rmshm.out + rmshm.err, "Quivr_configurator")) << rmshm.out << rmshm.err;
}

// The configured remote shell is checked before any keyword does its work, so even keywords aimed
// at the local host fail when the program is not there.
TEST_F(QvrCtlTest, AMissingRemoteShellStopsEveryKeyword) {
    config.set("QV_RSH_COMMAND", tree.root() + "/no-rsh");
    // SetUp has already opened the installation with the old value, so the changed setting is
    // published again for hostA.
    ASSERT_NO_FATAL_FAILURE(publish("hostA"));
    const std::string missing = "qvrctl: 2512-629 The configuration keyword QV_RSH_COMMAND is set to \"" +
                                tree.root() + "/no-rsh\".  However, \"" + tree.root() + "/no-rsh\" is not found";
    std::map<std::string, size_t> before = counts();
    // The list mixes orders, master runs and a configurator run, with and without -h, to show that
    // the check does not depend on the keyword.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"start"}, {"stop"}, {"recycle"}, {"reconfig"}, {"drain"}, {"resume"}, {"dumplogs"}, {"capture", "ev"},
             {"version"}, {"ckconfig"}, {"-h", "hostB", "rmshm"}}) {
        CommandOutcome r = run(args);
        EXPECT_EQ(1, r.status) << args[0] << r.out << r.err;
        EXPECT_TRUE(contains(r.out + r.err, missing)) << args[0] << r.out << r.err;
    }
    // Neither an order nor a master run may slip out before the failure is reported.
    EXPECT_TRUE(typesSince(before).empty());
    EXPECT_TRUE(runsOf(masterJournal()).empty());
}

}  // namespace
}  // namespace qvharness
