// qv_fake_startd: a test tool (never installed) that plays one machine's
// start daemon for a job-queue daemon under test: a test daemon on the
// configuration QUIVR_CONFIG names, listening on STARTD_STREAM_PORT. It is
// a node of the hierarchical communique (code 103, the framework's own
// handler) with its own start order, job command and master port classes,
// answers the direct orders 64, 56, 89, 35 and 156, the statistics
// request (FakeStartdQrmStat.h) and a step's task spawn and sshd requests
// (FakeStartdSpawn.h), takes checkpoint
// orders (94) and migrate orders (238), sends status reports 63, 158, 60
// and 160 to the job-queue daemon's status port and migrate updates (239)
// to its stream port, its machine reports (20) to its region manager or
// the resource manager, and journals
// every order it is given, all as its script says (FakeStartdScript.h).
//
//   QUIVR_CONFIG=<master file> qv_fake_startd [-f] [-d] [-c DIR] [-C DIR]
//       --journal FILE [--script FILE] [--log FILE] [--schedd HOST]
//       [--starter PATH [--freezer DIR]]
//
// The master's arguments come first when a master starts it: -c names its
// communication folder, -C its core-dump folder (the framework's
// takeMasterArguments).
// With --starter it also plays the start daemon of the starters it runs
// (FakeStarterSide.h), and hands the start orders of the steps its script
// follows to starters of their own. With COMM set it takes the keyboard idle daemon's
// activity datagrams on its Unix datagram socket (FakeStartdKeyboard.h).
//
// Journal lines, one per order, written before the order is answered:
//   code=<c> command=<job command or 0> class=<data class or -> step=<id>
//   dispatch=<time> version=<sender's version> job=<none|object|buffer>
//   steps=<steps in the job> from=<sending machine>, a job command's
//   followed by preemptable=<its adapter-preemptable flag>, a master
//   port's by port=<the port>, a wall-clock extension's (35) by
//   extend=<seconds>,<hard>,<soft>, a checkpoint order's (94, not answered) by
//   type=<checkpoint type> admin=<administrator flag> port=<requester port>,
//   a migrate order's (238, not answered) by type=<start|abort|resume>
//   from_list=<a,b,...> to_list=<a,b,...> cpu_usages=<n>
//   credential=<user name or ->,
// and one per report sent (the script's and the follow-ups of a start or
// migrate order delivered): report code=<c> version=<v> step=<id> ack=<a>,
// for a migrate update report code=239 version=<v> step=<id>
// event=<e> return=<r> sent=<1|0>.
// SIGHUP reads the script again (a bad one is logged and the old one kept)
// and starts its reports anew; each read of the script is counted in
// "<script>.read"; SIGTERM ends it with status 0.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FakePeer.h"
#include "FakeStartdQrmStat.h"
#include "FakeStartdScript.h"
#include "FakeStartdSpawn.h"
#include "FakeStartdKeyboard.h"
#include "FakeStarterSide.h"
#include "MigrationPeers.h"
#include "ObjectWords.h"
#include "StartdReportRecord.h"
#include "TestDaemonProcess.h"
#include "WholeFile.h"
#include "config/Configuration.h"
#include "config/QvCluster.h"
#include "config/QvRegion.h"
#include "config/QvMachine.h"
#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "fwork/HierarchicalCommunique.h"
#include "fwork/HierarchicalMessageIn.h"
#include "fwork/InboundTransAction.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "job/CkptParms.h"
#include "job/HierJobCmd.h"
#include "job/HierMasterPort.h"
#include "job/Job.h"
#include "job/JobStartOrder.h"
#include "job/MachineStatusSet.h"
#include "job/MigrateInboundTransactions.h"
#include "job/MigrateParms.h"
#include "job/MigrateUpdateData.h"
#include "job/Status.h"
#include "sdo/Element.h"
#include "thread/Semaphore.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

using fakestartd::Delivery;
using fakestartd::FollowUp;
using fakestartd::Report;
using fakestartd::Script;

namespace {

const char* const PROGRAM = "qv_fake_startd";

// What the process plays by: the options, the script in force and the
// journal. `mtx` guards the script and the journal's writes.
struct Fake {
    std::string journal_path, script_path, log_path, schedd_host;
    fakestartd::StarterSideOptions starter_side;
    std::mutex mtx;
    Script script;
    int generation = 0;  // of the script's reports
    int reads = 0;       // of the script file, good or bad

    Script current() {
        std::lock_guard<std::mutex> hold(mtx);
        return script;
    }
    void journal(const std::string& line) {
        std::lock_guard<std::mutex> hold(mtx);
        int fd = open(journal_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return;
        std::string text = line + "\n";
        ssize_t written = write(fd, text.data(), text.size());
        (void)written;
        close(fd);
    }
    // Reads the script file (none: the empty script); false keeps the old.
    // Either way the count of reads goes to "<script>.read", so that the
    // harness knows when a new script holds.
    bool readScript() {
        bool ok = parseScript();
        noteRead();
        return ok;
    }
    bool parseScript() {
        Script parsed;
        if (!script_path.empty()) {
            std::ifstream in(script_path);
            std::stringstream text;
            text << in.rdbuf();
            std::string error;
            if (!in || !fakestartd::parseScript(text.str(), parsed, error)) {
                dprintfx(D_ALWAYS, "FAKE_STARTD script %s refused: %s\n", script_path.c_str(),
                         in ? error.c_str() : "cannot be read");
                return false;
            }
        }
        std::lock_guard<std::mutex> hold(mtx);
        script = parsed;
        generation++;
        return true;
    }
    void noteRead() {
        if (!script_path.empty()) qvharness::writeWhole(script_path + ".read", std::to_string(++reads) + "\n");
    }
} fake;

// The sending machine of the transaction the calling thread runs, and the
// version it last sent.
std::string senderName() {
    Thread* self = Thread::getThread();
    Machine* m = self ? self->remoteMachine() : nullptr;
    return m ? std::string(m->getName().c_str()) : std::string("?");
}
int senderVersion() {
    Thread* self = Thread::getThread();
    Machine* m = self ? self->remoteMachine() : nullptr;
    return m ? m->getLastKnownVersion() : -1;
}

int stepsOf(Job* job) { return job ? job->steps()->size() : 0; }

// The job a job buffer holds (a memory record stream of the job's coding
// at the order's version), made for the caller to discard; null when it
// does not decode.
Job* jobOfBuffer(const string& bytes, int version) {
    datum data;
    data.dsize = bytes.length();
    data.dptr = static_cast<char*>(malloc(data.dsize > 0 ? data.dsize : 1));
    memcpy(data.dptr, bytes.c_str(), data.dsize);
    Element* made = nullptr;
    {
        QvStream stream(&data, XDR_DECODE);
        stream.peerVersion(version);
        stream.routeFlag(routeWord(QV_XactSchedd, QV_XactBuf, HierarchicalJobBuffer));
        if (!Element::route_decode(stream, made)) made = nullptr;
    }
    free(data.dptr);
    Job* job = dynamic_cast<Job*>(made);
    if (job == nullptr && made != nullptr) Element::discard(made);
    return job;
}

// The steps of the job a job buffer holds; -1 when it does not decode.
int stepsInBuffer(const string& bytes, int version) {
    Job* job = jobOfBuffer(bytes, version);
    if (job == nullptr) return -1;
    int steps = stepsOf(job);
    Element::discard(job);
    return steps;
}

std::string orderLine(int code, int command, const char* data_class, const std::string& step,
                      long long dispatch, const char* job, int steps) {
    char line[1024];
    snprintf(line, sizeof(line), "code=%d command=%d class=%s step=%s dispatch=%lld version=%d job=%s steps=%d from=%s",
             code, command, data_class, step.c_str(), dispatch, senderVersion(), job, steps,
             senderName().c_str());
    return line;
}

// Answers a delivery by its rule: the word now, the post now or after the
// rule's delay.
void answerDelivery(const Delivery* rule, Semaphore* sem, int& status) {
    if (rule != nullptr && rule->word != 0) status = rule->word;
    int delay = rule ? rule->delay_ms : 0;
    if (delay <= 0) {
        sem->v();
        return;
    }
    std::thread([sem, delay] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        sem->v();
    }).detach();
}

void sendReport(const Report& r, const Script& script);

// The script's follow-ups of a delivered start order (or migrate order)
// for `step`, each at its time from now, on a thread of their own; only the
// machine's own reports when `machine_only`.
void startFollowUps(const Script& script, const std::string& step, FollowUp::Trigger trigger = FollowUp::START,
                    bool machine_only = false) {
    std::vector<Report> due;
    for (const Report& r : script.followUps(step, trigger))
        if (!machine_only || r.code == fakestartd::MACHINE_REPORT) due.push_back(r);
    if (due.empty()) return;
    std::thread([script, due] {
        auto start = std::chrono::steady_clock::now();
        for (const Report& r : due) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(r.at_ms));
            sendReport(r, script);
        }
    }).detach();
}

class FakeStartOrder : public JobStartOrder {
public:
    explicit FakeStartOrder(int target_is_master) : JobStartOrder(target_is_master) {}
    static JobStartOrder* make(int target_is_master) { return new FakeStartOrder(target_is_master); }
    void deliver(Semaphore* sem, int& status, HierarchicalCommunique&) override {
        std::string step = step_id.c_str();
        bool buffer = job() == nullptr && jobBuffer().length() > 0;
        int steps = buffer ? stepsInBuffer(jobBuffer(), oldest_qv_version) : stepsOf(job());
        std::string line = orderLine(HierarchicalMessageCmd, 0, type_name(), step, 0,
                                     job() ? "object" : buffer ? "buffer" : "none", steps);
        // A scale-across step's maps for this machine's cluster, when any came.
        if (jobMap().length() > 0 || credMap().length() > 0)
            line += std::string(" job_map=") + jobMap().c_str() + " cred_map=" + credMap().c_str();
        fake.journal(line);
        Script script = fake.current();
        const Delivery* rule = script.delivery(Delivery::START, step, 0);
        bool delivered = rule == nullptr || rule->word == 0;
        // A followed step's own reports come from its starter; the
        // machine's reports go on as scripted.
        bool to_starter = delivered && !fake.starter_side.starter.empty() && script.starter.follows(step);
        if (to_starter) handToStarter(step, buffer);
        answerDelivery(rule, sem, status);
        if (delivered) startFollowUps(script, step, FollowUp::START, to_starter);
    }

private:
    // The order's job, coded as a start daemon sends it to a starter, to a
    // starter of its own.
    void handToStarter(const std::string& step, bool buffer) {
        Job* job = buffer ? jobOfBuffer(jobBuffer(), oldest_qv_version) : this->job();
        long long dispatch = 0;
        std::vector<unsigned> words;
        if (job != nullptr) {
            JobStepList::cursor_t cursor = nullptr;
            for (Step* s = job->steps()->next(cursor); s != nullptr; s = job->steps()->next(cursor))
                if (std::string(s->id().c_str()) == step) dispatch = s->dispatchTime();
            Element* element = job;
            words = qvharness::objectWords(QV_PROTOCOL_VERSION, routeWord(QV_XactStartd, QV_XactStarter, JobStepCmd),
                                           [&](QvStream& s) { return s.route(element) != 0; });
        }
        if (buffer && job != nullptr) Element::discard(job);
        fakestartd::followStart(fake.starter_side, step, dispatch, words);
    }
};

class FakeJobCmd : public HierJobCmd {
public:
    static HierJobCmd* make() { return new FakeJobCmd; }
    void deliver(Semaphore* sem, int& status, HierarchicalCommunique&) override {
        std::string step = step_id.c_str();
        fake.journal(orderLine(HierarchicalMessageCmd, command, type_name(), step, dispatch_time, "none", 0) +
                     " preemptable=" + std::to_string(adapter_preemptable));
        Script script = fake.current();
        const Delivery* rule = script.delivery(Delivery::COMMAND, step, command);
        if (command == VacateJobCmd && (rule == nullptr || rule->word == 0)) fakestartd::vacateFollowed(step);
        answerDelivery(rule, sem, status);
    }
};

class FakeMasterPort : public HierMasterPort {
public:
    static HierMasterPort* make() { return new FakeMasterPort; }
    void deliver(Semaphore* sem, int& status, HierarchicalCommunique&) override {
        std::string step = step_id.c_str();
        fake.journal(orderLine(HierarchicalMessageCmd, 0, type_name(), step, 0, "none", 0) + " port=" +
                     std::to_string(port));
        Script script = fake.current();
        answerDelivery(script.delivery(Delivery::MASTER_PORT, step, 0), sem, status);
    }
};

// A direct order: journaled with the step id its body opens with, then
// answered by the script.
class FakeOrderIn : public InboundTransAction {
public:
    FakeOrderIn(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        int code = routeCode(routeFlag());
        stream->decode();
        string step;
        if (!stream->route(step)) step = "";
        // A manager's update (156) names the new manager, then the
        // dispatch time only to a start daemon above version 159.
        int dispatch = 0;
        string manager;
        if (code == MoveSpoolJobsCmd && stream->route(manager) && !stream->route(dispatch)) dispatch = 0;
        std::string extension;
        long long seconds = 0;
        int hard = 0, soft = 0;
        if (code == JobModifyCmd && stream->route(seconds) && stream->route(hard) && stream->route(soft))
            extension = " extend=" + std::to_string(seconds) + "," + std::to_string(hard) + "," + std::to_string(soft);
        status = stream->skiprecord();
        if (!status) return;
        fake.journal(orderLine(code, 0, "-", step.c_str(), dispatch, "none", 0) + extension);
        fakestartd::OrderReply reply = fake.current().order(code);
        if (code == VacateJobCmd) fakestartd::vacateFollowed(step.c_str());
        if (reply.hang_up) {
            status = 0;  // the connection closes unanswered
            return;
        }
        status = send_ack(reply.ack) > 0;
    }
};

// A checkpoint order (94): journaled with its step, checkpoint type,
// administrator flag and requester port; answered with nothing, as a
// start daemon answers none. The checkpoint itself is not the fake's work.
class FakeCkptOrderIn : public InboundTransAction {
public:
    FakeCkptOrderIn(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        CkptParms* parms = new CkptParms();
        parms->get_ref("FakeCkptOrderIn");
        stream->decode();
        Element* element = parms;
        status = Element::route_decode(*stream, element) && stream->skiprecord();
        if (status) {
            fake.journal(orderLine(CkptOrderCmd, 0, "CkptParms", parms->step_id.c_str(), 0, "none", 0) +
                         " type=" + std::to_string(parms->ckpt_type_value) +
                         " admin=" + std::to_string(parms->admin_cmd) + " port=" + std::to_string(parms->port));
        }
        parms->rel_ref("FakeCkptOrderIn");
    }
};

std::string joined(Vector<string>& names) {
    std::string text;
    for (int i = 0; i < names.size(); i++) text += std::string(i > 0 ? "," : "") + names[i].c_str();
    return text;
}

// A migrate order (238): journaled with its type, host lists, CPU usages
// and credential, then followed by the script's follow-ups of its type;
// answered with nothing, as a start daemon answers none.
class FakeMigrateOrderIn : public MigrateOrderInboundTransaction {
public:
    using MigrateOrderInboundTransaction::MigrateOrderInboundTransaction;
    void do_command() override {
        MigrateParms* parms = new MigrateParms();
        parms->get_ref("FakeMigrateOrderIn");
        if (receiveData(parms) == 0) {
            static const char* const types[] = {"start", "abort", "resume"};
            static const FollowUp::Trigger triggers[] = {FollowUp::MIGRATE_START, FollowUp::MIGRATE_ABORT,
                                                         FollowUp::MIGRATE_RESUME};
            int type = parms->migrateType();
            bool known = type >= 0 && type < 3;
            std::string step = parms->step_id.c_str();
            fake.journal(orderLine(MigrateOrderCmd, 0, "MigrateParms", step, 0, "none", 0) +
                         " type=" + (known ? types[type] : std::to_string(type)) +
                         " from_list=" + joined(parms->from_list) + " to_list=" + joined(parms->to_list) +
                         " cpu_usages=" + std::to_string(parms->cpu_usages.size()) + " credential=" +
                         (parms->credential() ? parms->credential()->userName().c_str() : "-"));
            if (known) startFollowUps(fake.current(), step, triggers[type]);
        }
        parms->rel_ref("FakeMigrateOrderIn");
    }
};

// ---- Reports ---------------------------------------------------------

void fillStatus(Status& status, const Report& r) {
    status.state((Status::state_code)r.state);
    status.exitStatus(r.exit_status);
    for (const std::string& m : r.messages) status.setMessage(m.c_str(), Status::MSG_INFO);
}

// One Rusage with `seconds` of user time.
void rollupUsage(Rusage& usage, int seconds) {
    struct rusage ru = {};
    ru.ru_utime.tv_sec = seconds;
    usage.accumulate(ru);
}

// The body of a report, coded by the library at the report's version.
std::vector<unsigned> reportWords(const Report& r, int route_word) {
    return qvharness::objectWords(r.version, route_word, [&](QvStream& s) {
        string step = r.step.c_str();
        int dispatch = (int)r.dispatch;
        if (!s.route(step)) return false;
        if ((r.code == 63 || r.code == 158) && !s.route(dispatch)) return false;
        bool fast = r.version >= 220;
        bool ok;
        if (r.code == 63 || r.code == 60) {
            Status status;
            fillStatus(status, r);
            ok = fast ? status.routeFastPath(s) != 0 : s.route(&status) != 0;
        } else {
            MachineStatusSet set;
            std::vector<std::string> names = r.machines;
            if (names.empty() && NetProcess::localMachine())
                names.push_back(NetProcess::localMachine()->getName().c_str());
            for (const std::string& name : names) {
                QvMachine* m = dynamic_cast<QvMachine*>(Machine::get_machine(name.c_str()));
                if (m == nullptr) continue;
                MachineStatusSet::cursor_t cursor = nullptr;
                if (!set.insert_last(*m, cursor)) continue;
                if (Status* status = set.attribute(*m, cursor)) fillStatus(*status, r);
            }
            ok = fast ? set.encodeFastPath(s) != 0 : s.route(&set) != 0;
        }
        if (ok && r.rollup && (r.code == 63 || r.code == 158)) {
            Rusage step_usage, starter_usage;
            rollupUsage(step_usage, r.step_seconds);
            rollupUsage(starter_usage, r.starter_seconds);
            ok = step_usage.routeFastPath(s) && starter_usage.routeFastPath(s);
        }
        return ok;
    });
}

std::string addressOf(Machine* m) {
    if (m == nullptr) return "";
    m->get_addr_info();
    std::vector<HostAddress> found = m->addresses();
    return found.empty() ? "" : std::string(found[0].text().c_str());
}

// A migrate update (239) to the job-queue daemon's stream port, from this
// machine's address.
void sendMigrateUpdateReport(const Report& r) {
    QvNetProcess* process = QvNetProcess::theQvNetProcess;
    int port = process ? process->configuredInt("SCHEDD_STREAM_PORT", 9605) : 9605;
    Machine* self = NetProcess::localMachine();
    std::string to = addressOf(Machine::get_machine(fake.schedd_host.c_str()));
    MigrateUpdateData* update = new MigrateUpdateData();
    update->get_ref("sendMigrateUpdateReport");
    update->step_id = r.step.c_str();
    update->event((MigrateUpdateData::event_code)r.event);
    update->sendingProcess((MigrateUpdateData::update_origin)r.origin);
    update->return_code = r.return_code;
    for (int s : r.migrate_status) update->migrate_status.insert(s);
    for (const std::string& m : r.messages) update->migrateMsg(m.c_str());
    qvharness::FakePeer peer(self ? self->getName().c_str() : "", addressOf(self));
    bool sent = !to.empty() && qvharness::sendMigrateUpdate(peer, to, port, *update, QV_XactStartd, r.version);
    update->rel_ref("sendMigrateUpdateReport");
    char line[512];
    snprintf(line, sizeof(line), "report code=239 version=%d step=%s event=%d return=%d sent=%d", r.version,
             r.step.c_str(), r.event, r.return_code, sent ? 1 : 0);
    fake.journal(line);
}

// The first region manager of the machine's region; empty when the region
// has none (or the machine no region).
std::string regionManagerOf(Machine* self) {
    QvMachine* me = dynamic_cast<QvMachine*>(self);
    QvCluster* cluster = QvConfig::this_cluster;
    if (me == nullptr || cluster == nullptr) return "";
    QvRegion* region = cluster->getRegion(me->getMyRegion());
    if (region == nullptr) return "";
    std::vector<string> managers = region->get_region_mgr_list();
    region->rel_ref("regionManagerOf");
    return managers.empty() ? "" : managers[0].c_str();
}

// The machine's own report (20) to its region's region manager, else to
// the resource manager of the configuration, coded as the harness's start
// daemon report.
void sendMachineReport(const Report& r) {
    QvNetProcess* process = QvNetProcess::theQvNetProcess;
    Machine* self = NetProcess::localMachine();
    std::string name = self ? self->getName().c_str() : "";
    std::string to;
    if (process != nullptr) {
        std::shared_ptr<const Configuration> config = process->configuration();
        std::vector<string> managers = config ? config->list("RESOURCE_MGR_LIST") : std::vector<string>();
        if (!managers.empty()) to = addressOf(Machine::get_machine(managers[0].c_str()));
    }
    int port = process ? process->resourceManagerPort() : 9618;
    int destination = QV_XactResd;
    std::string region_manager = regionManagerOf(self);
    if (!region_manager.empty()) {
        to = addressOf(Machine::get_machine(region_manager.c_str()));
        port = process->regionManagerPort();
        destination = QV_XactRegMgr;
    }
    qvharness::Report machine;
    machine.state = r.machine_state.c_str();
    machine.load = r.load;
    machine.idle = r.idle;
    machine.arch = r.arch.c_str();
    machine.opsys = r.opsys.c_str();
    machine.cpus = r.cpus;
    machine.memory = machine.total_memory = r.memory;
    machine.swap = r.swap;
    machine.disk = r.disk;
    machine.running = r.running;
    std::vector<unsigned char> record = qvharness::startdRecord(name, machine, destination);
    qvharness::FakePeer peer(name, addressOf(self));
    qvharness::Header header;
    header.origin = QV_XactStartd;
    header.destination = destination;
    bool sent = !record.empty() && !to.empty() && peer.connect(to, port) &&
                peer.send(StartdInfoTransaction, qvharness::Body().opaque(record), header) &&
                peer.sendEndOfTransmission() && peer.closedByPeer(10000);
    char line[512];
    snprintf(line, sizeof(line), "report code=20 state=%s sent=%d", r.machine_state.c_str(), sent ? 1 : 0);
    fake.journal(line);
}

// A status report's body to the job-queue daemon's status port, an ack of
// 99 answered with `networks`; journaled with the ack.
void sendStatusBody(int code, int version, const std::string& step, const std::vector<unsigned>& words,
                    int networks) {
    QvNetProcess* process = QvNetProcess::theQvNetProcess;
    int port = process ? process->configuredInt("SCHEDD_STATUS_PORT", 9606) : 9606;
    Machine* self = NetProcess::localMachine();
    std::string to = addressOf(Machine::get_machine(fake.schedd_host.c_str()));
    qvharness::FakePeer peer(self ? self->getName().c_str() : "", addressOf(self));
    qvharness::Header header;
    header.origin = QV_XactStartd;
    header.destination = QV_XactSchedd;
    header.version = version;
    qvharness::Body body;
    int ack = qvharness::FakePeer::NO_ACK;
    if (!words.empty() && !to.empty() && peer.connect(to, port) &&
        peer.send(code, qvharness::appendWords(body, words), header)) {
        ack = peer.ack();
        if (ack == 99) peer.sendRecord(qvharness::Body().i32(networks));
        peer.sendEndOfTransmission();
    }
    char line[512];
    snprintf(line, sizeof(line), "report code=%d version=%d step=%s ack=%d", code, version, step.c_str(), ack);
    fake.journal(line);
}

void sendReport(const Report& r, const Script& script) {
    if (r.code == MigrateUpdateCmd) {
        sendMigrateUpdateReport(r);
        return;
    }
    if (r.code == fakestartd::MACHINE_REPORT) {
        sendMachineReport(r);
        return;
    }
    int route_word = routeWord(QV_XactStartd, QV_XactSchedd, r.code);
    sendStatusBody(r.code, r.version, r.step, reportWords(r, route_word), script.networks);
}

// The script's reports, each at its time, while the script stays in force.
void startReports() {
    Script script;
    int generation;
    {
        std::lock_guard<std::mutex> hold(fake.mtx);
        script = fake.script;
        generation = fake.generation;
    }
    if (script.reports.empty()) return;
    std::thread([script, generation] {
        auto start = std::chrono::steady_clock::now();
        for (const Report& r : script.reports) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(r.at_ms));
            {
                std::lock_guard<std::mutex> hold(fake.mtx);
                if (fake.generation != generation) return;
            }
            sendReport(r, script);
        }
    }).detach();
}

class FakeStartd : public qvharness::TestDaemonProcess {
public:
    FakeStartd() : TestDaemonProcess(PROGRAM, "STARTD") {}

    int initialize(int argc, char** argv) override {
        int rc = TestDaemonProcess::initialize(argc, argv);
        if (rc != 0) return rc;
        JobStartOrder::install(FakeStartOrder::make);
        HierJobCmd::install(FakeJobCmd::make);
        HierMasterPort::install(FakeMasterPort::make);
        commandTable()->set(HierarchicalMessageCmd, "HierarchicalMessage",
                            CommandDriver<HierarchicalMessageIn>::run);
        for (int code : {64, 56, 89, 35, 156})
            commandTable()->set(code, transaction_name(code), CommandDriver<FakeOrderIn>::run);
        commandTable()->set(CkptOrderCmd, "CkptOrder", CommandDriver<FakeCkptOrderIn>::run);
        commandTable()->set(MigrateOrderCmd, "MigrateOrder", CommandDriver<FakeMigrateOrderIn>::run);
        fakestartd::serveQrmStat(
            commandTable(), [] { return fake.current(); }, [](const std::string& line) { fake.journal(line); });
        fakestartd::serveSpawn(
            commandTable(), [] { return fake.current(); }, [](const std::string& line) { fake.journal(line); });
        if (!fake.readScript()) return 1;
        addStarterSide();
        fakestartd::addKeyboardHandler(commandTable(), [](const std::string& line) { fake.journal(line); });
        return 0;
    }
    void startThreads() override {
        TestDaemonProcess::startThreads();
        startKeyboardSide();
        startReports();
        startStarterActions();
    }
    void handleSighup() override {
        if (!fake.readScript()) return;
        startReports();
        startStarterActions();
    }

    // The starters it runs (--starter): their transactions on both
    // listeners, and the script's starter lines.
    void addStarterSide() {
        if (fake.starter_side.starter.empty()) return;
        fakestartd::addStarterHandlers(
            commandTable(), [](const std::string& line) { fake.journal(line); },
            [] { return fake.current().starter; },
            [](const std::string& step, const std::vector<unsigned>& body) {
                sendStatusBody(JobStatusCmd, QV_PROTOCOL_VERSION, step, body, fake.current().networks);
            });
    }
    void startStarterActions() {
        fakestartd::startStarterSide(this, fake.starter_side, configuredCommDirectory().c_str());
    }
    // The keyboard idle daemon's datagrams, when the test gave the machine
    // a communication folder of its own (the default one is shared by every
    // test of the machine).
    void startKeyboardSide() {
        std::string comm = configuredText("COMM", "").c_str();
        if (!comm.empty()) fakestartd::startKeyboardListener(comm);
    }
    int netprocessStreamPort() override { return configuredInt("STARTD_STREAM_PORT", 9611); }
    void form_logfilename(string& name) override {
        TestDaemonProcess::form_logfilename(name);
        if (!fake.log_path.empty()) name = fake.log_path.c_str();
    }
};

[[noreturn]] void usage(const char* why) {
    fprintf(stderr,
            "%s: %s\nUsage: QUIVR_CONFIG=<master file> %s [-f] [-d] [-c DIR] [-C DIR] --journal FILE"
            " [--script FILE] [--log FILE]"
            " [--schedd HOST] [--starter PATH [--freezer DIR]]\n",
            PROGRAM, why, PROGRAM);
    exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    FakeStartd* daemon = new FakeStartd;
    // A master that starts it puts its own arguments first (-d is taken
    // and not acted on).
    int own = daemon->takeMasterArguments(argc, argv);
    if (own < 0) return 2;
    for (int i = own; i < argc; i++) {
        std::string option = argv[i];
        if (i + 1 >= argc) usage("an option without its value");
        std::string value = argv[++i];
        if (option == "--journal") fake.journal_path = value;
        else if (option == "--script") fake.script_path = value;
        else if (option == "--log") fake.log_path = value;
        else if (option == "--schedd") fake.schedd_host = value;
        else if (option == "--starter") fake.starter_side.starter = value;
        else if (option == "--freezer") fake.starter_side.freezer = value;
        else usage("unknown option");
    }
    if (fake.journal_path.empty()) usage("--journal is required");
    if (fake.schedd_host.empty()) fake.schedd_host = "hostA";
    // The framework takes no arguments of its own.
    char* framework_argv[] = {argv[0], nullptr};
    return qvharness::runTestDaemon(daemon, 1, framework_argv);
}
