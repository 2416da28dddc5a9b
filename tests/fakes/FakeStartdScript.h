// The script of the fake start daemon (qv_fake_startd), read from a file
// at start-up and again on SIGHUP: how it answers each event and which
// status reports it sends when. One rule a line; '#' starts a comment.
//
//   deliver start <step pattern> <word> [delay <ms>]
//   deliver command <code> <word> [delay <ms>]
//   deliver masterport <word> [delay <ms>]
//   order <code> ack <value> | order <code> hangup
//   networks <count>
//   report <at ms> <code> step=<id> [version=219|230] [dispatch=<time>]
//       [state=<n>] [exit=<n>] [message=<text>] [machines=<a,b,...>]
//       [rollup=<step user seconds>,<starter user seconds>]
//   report <at ms> 20 state=<text> [load=<n>] [idle=<s>] [arch=<text>]
//       [opsys=<text>] [cpus=<n>] [memory=<MB>] [swap=<KB>] [disk=<KB>]
//       [running=<n>]
//   follow start <step pattern> <at ms> <code> [the report's items but step=]
//   follow migrate <start|abort|resume> <step pattern> <at ms> <code> [...]
//   qrmstat <step pattern> cpu=<total>,<snapshot> memory=<snapshot>,<high water>
//       vmemory=<snapshot>,<high water> largepage=<snapshot>
//   starter ...   (FakeStarterScript.h)
//   spawn ... | sshd ...   (FakeStartdSpawnScript.h)
//
// A report of code 239 is a migrate update to the job-queue daemon's stream
// port, its items event=<ready|paused|message|end>, return=<n>,
// origin=<n> (a start daemon's, 1, by default), status=<n,n,...> and
// message=<text>. A report of code 20 is the machine's own report to the
// resource manager (the first of RESOURCE_MGR_LIST, at its stream port),
// coded as the harness's start daemon report; it names no step. The other
// codes are status reports.
//
// A step pattern is a shell pattern (fnmatch); a word is "ok", a
// HIC_ name or a number; a delay posts the delivery that much later (past
// the node's deadline, for a daemon that does not answer in time). Reports
// go at their time after the script was read, to the job-queue daemon's
// status port; a follow-up is a report of each started step that matches,
// sent at its time after the step's start order (or migrate order of that
// type) was delivered. The first
// matching rule of an event wins; events without a
// rule are delivered ("ok") and orders acknowledged with 1. A statistics
// request (QrmStatCmd) is answered with the figures of the first qrmstat
// rule that matches one of its steps, else with none.
#ifndef QV_TESTS_FAKES_FAKE_STARTD_SCRIPT_H
#define QV_TESTS_FAKES_FAKE_STARTD_SCRIPT_H

#include <string>
#include <vector>

#include "FakeStartdSpawnScript.h"
#include "FakeStarterScript.h"

namespace fakestartd {

struct Delivery {
    enum Kind { START, COMMAND, MASTER_PORT } kind = START;
    std::string step_pattern;  // START
    int command = 0;           // COMMAND
    int word = 0;              // 0: delivered
    int delay_ms = 0;
};

struct OrderReply {
    int code = 0;
    bool hang_up = false;
    int ack = 1;
};

// The code of a machine's own report (StartdInfoTransaction).
const int MACHINE_REPORT = 20;

struct Report {
    int at_ms = 0;
    int code = 0;
    int version = 230;
    std::string step;
    long long dispatch = 0;
    int state = 4;  // STATE_RUNNING
    int exit_status = 0;
    std::vector<std::string> messages;
    std::vector<std::string> machines;  // 158, 160: the machines listed; else this one
    bool rollup = false;
    int step_seconds = 0, starter_seconds = 0;
    // 239 only.
    int event = 0;
    int return_code = 0;
    int origin = 1;  // UPDATE_FROM_STARTD
    std::vector<int> migrate_status;
    // 20 only: what the machine reports of itself.
    std::string machine_state;
    double load = 0;
    int idle = 0;
    std::string arch, opsys;
    int cpus = 4;
    long memory = 4096;  // megabytes
    long swap = 0, disk = 0;  // kilobytes
    int running = 0;
};

// A report that follows every start order, or migrate order of one type,
// of a matching step.
struct FollowUp {
    enum Trigger { START, MIGRATE_START, MIGRATE_ABORT, MIGRATE_RESUME } trigger = START;
    std::string step_pattern;
    Report report;  // its step is the started one
};

// The figures a statistics request for a matching step is answered with.
struct QrmStatRule {
    std::string step_pattern;
    long long cpu_total = 0;
    int cpu_snapshot = 0;
    int memory_snapshot = 0;
    long long memory_high_water = 0;
    long long vmemory_snapshot = 0, vmemory_high_water = 0;
    int largepage_snapshot = 0;
};

// Parses a qrmstat rule's words; false with the fault in `why`.
bool parseQrmStatRule(const std::vector<std::string>& words, QrmStatRule& rule, std::string& why);

struct Script {
    std::vector<Delivery> deliveries;
    std::vector<OrderReply> orders;
    std::vector<Report> reports;
    std::vector<FollowUp> follow_ups;
    std::vector<QrmStatRule> qrmstats;
    int networks = 1;
    // The lines for the starters it runs (FakeStarterScript.h).
    StarterScript starter;
    // The answers to a step's task spawn and sshd requests.
    SpawnRules spawn;

    // The statistics rule of the first of `steps` a rule matches, or null.
    const QrmStatRule* qrmstat(const std::vector<std::string>& steps) const;

    // The rule of a delivery, or null.
    const Delivery* delivery(Delivery::Kind kind, const std::string& step, int command) const;
    // The follow-ups of a start order (or the trigger's order) for `step`,
    // in script order, each naming the step.
    std::vector<Report> followUps(const std::string& step, FollowUp::Trigger trigger = FollowUp::START) const;
    // The reply to an order of `code`: scripted, else acknowledged with 1.
    OrderReply order(int code) const;
};

// Parses `text`; false with the line and its fault in `error`.
bool parseScript(const std::string& text, Script& script, std::string& error);
// The error word of a script word ("ok", "HIC_STEP_NOT_FOUND", "8"); -1
// when it is none.
int scriptWord(const std::string& word);

}  // namespace fakestartd

#endif
