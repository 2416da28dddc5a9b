#include "FakeStarterSide.h"

#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "ChildPrograms.h"
#include "FakePeer.h"
#include "ObjectWords.h"
#include "StarterJobFile.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "fwork/DaemonNames.h"
#include "fwork/InboundTransAction.h"
#include "fwork/Machine.h"
#include "fwork/NetProcess.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "fwork/UnixListenInfo.h"
#include "job/QvLimit.h"
#include "job/Status.h"
#include "util/EffectiveIdentity.h"
#include "util/UserLookup.h"

namespace fakestartd {

namespace {

std::function<void(const std::string&)> journal_line;
std::function<StarterScript()> script_now;
std::mutex side_mtx;  // the members below
std::atomic<int> generation{0};
pid_t last_starter = -1;
UnixListenInfo* unix_listener = nullptr;
std::string side_comm;
// The job (a file, or the words of a start order's job, and the level) of
// each starter the fake ran with one.
struct GivenJob {
    std::string file;
    std::vector<unsigned> words;
    int level = -1;

    std::vector<unsigned> jobWords() const { return file.empty() ? words : qvharness::readStarterJobWords(file); }
};
std::map<pid_t, GivenJob> given_jobs;
// The steps handed to starters of their own, by step id: the last starter
// of each and the dispatch time its reports are sent on with.
struct Followed {
    pid_t pid = -1;
    long long dispatch = 0;
    bool running = false;
};
std::map<std::string, Followed> followed;
StatusSender status_sender;

// The 63s to send on, in the order they came, by one thread of their own:
// each starter's next report may come before the last one went.
std::mutex passing_mtx;
std::condition_variable passing_wake;
std::deque<std::pair<std::string, std::vector<unsigned>>> passing;
bool passing_thread = false;

void passOn(const std::string& step, std::vector<unsigned> body) {
    std::lock_guard<std::mutex> hold(passing_mtx);
    passing.emplace_back(step, std::move(body));
    passing_wake.notify_one();
    if (passing_thread) return;
    passing_thread = true;
    std::thread([] {
        std::unique_lock<std::mutex> hold(passing_mtx);
        for (;;) {
            passing_wake.wait(hold, [] { return !passing.empty(); });
            std::pair<std::string, std::vector<unsigned>> next = std::move(passing.front());
            passing.pop_front();
            hold.unlock();
            status_sender(next.first, next.second);
            hold.lock();
        }
    }).detach();
}

// The dispatch time of `step` when a starter of its own runs it.
bool followedStep(const std::string& step, long long& dispatch) {
    std::lock_guard<std::mutex> hold(side_mtx);
    auto at = followed.find(step);
    if (at == followed.end() || !at->second.running) return false;
    dispatch = at->second.dispatch;
    return true;
}

// The body of the fake's own 63 for a followed step's Status: the step id,
// the dispatch time, the Status and, once it is terminal, the roll-ups of
// its usages (the step's, then the starter's).
std::vector<unsigned> passedStatus(const std::string& step, long long dispatch, Status& status) {
    return qvharness::objectWords(QV_PROTOCOL_VERSION, routeWord(QV_XactStartd, QV_XactSchedd, JobStatusCmd),
                                  [&](QvStream& s) {
                                      string id = step.c_str();
                                      int time = (int)dispatch;
                                      if (!s.route(id) || !s.route(time) || !status.routeFastPath(s)) return false;
                                      if (!status.isTerminated()) return true;
                                      return status.stepRusage()->routeFastPath(s) &&
                                             status.starterRusage()->routeFastPath(s);
                                  });
}

bool givenJob(pid_t pid, GivenJob& job) {
    std::lock_guard<std::mutex> hold(side_mtx);
    auto at = given_jobs.find(pid);
    if (at == given_jobs.end()) return false;
    job = at->second;
    return true;
}

std::string hexWords(const std::vector<unsigned>& words) {
    std::string text;
    char word[16];
    for (unsigned w : words) {
        snprintf(word, sizeof(word), "%s%08x", text.empty() ? "" : ",", w);
        text += word;
    }
    return text;
}

// 128 to starter `pid` on its "_startd_sun" socket: the level and the job
// (cut inside the job when `cut_short`); its answer journaled.
void sendJobStep(pid_t pid, std::vector<unsigned> job, int level, bool cut_short) {
    if (cut_short) job.resize(job.size() / 2);
    Machine* self = NetProcess::localMachine();
    qvharness::FakePeer peer(self ? self->getName().c_str() : "", "127.0.0.1");
    peer.setTimeout(3000);
    qvharness::Body body;
    body.i32(level);
    qvharness::appendWords(body, job);
    qvharness::Header header;
    header.origin = QV_XactStartd;
    header.destination = QV_XactStarter;
    std::vector<unsigned> words;
    std::string path;
    {
        std::lock_guard<std::mutex> hold(side_mtx);
        path = side_comm + "/." + std::to_string(pid) + "_startd_sun";
    }
    bool sent = pid > 0 && !job.empty() && peer.connectUnix(path) && peer.send(JobStepCmd, body, header);
    if (sent) peer.readRecord(words);
    journal_line("starter code=128 pid=" + std::to_string(pid) + " sent=" + (sent ? "1" : "0") +
                 " reply=" + hexWords(words));
}

std::string viaOf(QvStream& stream) {
    struct sockaddr_storage address;
    socklen_t length = sizeof(address);
    if (getsockname(stream.get_fd(), reinterpret_cast<struct sockaddr*>(&address), &length) != 0)
        return "?";
    return address.ss_family == AF_UNIX ? "unix" : "port";
}

class FakeStarterIn : public InboundTransAction {
public:
    FakeStarterIn(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        int code = routeCode(routeFlag());
        std::string line = "starter code=" + std::to_string(code) + " via=" + viaOf(*stream);
        stream->decode();
        int pid = -1;
        std::vector<unsigned> passed;
        std::string passed_step;
        if (code == AvailableStarterCmd) {
            status = stream->route(pid);
            line += " pid=" + std::to_string(pid);
        } else if (code == SendJobStepCmd) {
            string step;
            status = stream->route(step) && stream->route(pid);
            line += " step=" + std::string(step.c_str()) + " pid=" + std::to_string(pid);
        } else {
            string step;
            status = stream->route(step);
            line += " step=" + std::string(step.c_str());
            if (code == JobStatusCmd) {
                Status state;
                bool read = status && state.routeFastPath(*stream);
                line += " state=" + (read ? std::to_string((int)state.state()) : std::string("-"));
                long long dispatch = 0;
                if (read && followedStep(step.c_str(), dispatch)) passed = passedStatus(step.c_str(), dispatch, state);
                passed_step = step.c_str();
            }
        }
        if (status) status = stream->skiprecord();
        journal_line(line);
        // Queued before the answer, so that the starter's next report goes
        // on after this one.
        if (status && !passed.empty()) passOn(passed_step, passed);
        StarterReply reply = script_now().reply(code);
        if (reply.kind == StarterReply::HANGUP) status = 0;
        else if (reply.kind == StarterReply::ACK && status) status = send_ack(reply.ack) > 0;
        GivenJob job;
        // Only a starter the fake ran itself gets a job, never another
        // process that offers.
        if (status && code == AvailableStarterCmd && givenJob(pid, job))
            std::thread(sendJobStep, pid, job.jobWords(), job.level, false).detach();
        if (status && code == SendJobStepCmd && reply.kind == StarterReply::ACK && reply.ack != 0)
            answerStep(pid);
    }

private:
    // 88's second record (the level and the job of the starter's run), then
    // the starter's final int, journaled.
    void answerStep(pid_t pid) {
        GivenJob job;
        bool known = givenJob(pid, job);
        std::vector<unsigned> words;
        if (known) words = job.jobWords();
        stream->encode();
        int level = job.level;
        status = stream->route(level);
        for (unsigned& w : words)
            if (status) status = stream->route(w);
        if (status) status = stream->endofrecord(TRUE);
        std::string line = "starter code=88 final=";
        int final_ack = -1;
        stream->decode();
        if (status && stream->route(final_ack) && stream->skiprecord()) line += std::to_string(final_ack);
        else line += "-";
        journal_line(line + " pid=" + std::to_string(pid));
    }
};

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : ",") + w;
    return text;
}

// The starter's command line as a start daemon gives it.
std::vector<std::string> starterArgv(const StarterSideOptions& options, const std::string& comm) {
    std::vector<std::string> argv = {options.starter, "-p", "231", "-c", comm};
    if (!options.freezer.empty()) {
        argv.push_back("-f");
        argv.push_back(options.freezer);
    }
    return argv;
}

// The freezer group DIR/<fake's pid>/<starter's pid>, when there is a DIR.
void makeFreezerGroup(const StarterSideOptions& options, pid_t pid) {
    if (options.freezer.empty()) return;
    std::string group = options.freezer + "/" + std::to_string(getpid());
    mkdir(group.c_str(), 0755);
    mkdir((group + "/" + std::to_string(pid)).c_str(), 0755);
}

// Runs the starter as a start daemon does and journals its end; the
// thread that started it waits for it, as the child dies with it.
void runStarter(const StarterSideOptions& options, const std::string& comm, const StarterAction& action) {
    const std::vector<std::string>& args = action.args;
    std::thread([options, comm, args, action] {
        qvharness::ChildPrograms programs;
        std::vector<std::string> argv = starterArgv(options, comm);
        argv.insert(argv.end(), args.begin(), args.end());
        pid_t pid;
        {
            // Held over the start, so that the starter's offer finds its job.
            std::lock_guard<std::mutex> hold(side_mtx);
            pid = programs.start(argv);
            if (pid > 0) {
                last_starter = pid;
                if (!action.job.empty()) given_jobs[pid] = GivenJob{action.job, {}, action.level};
            }
        }
        if (pid < 0) {
            journal_line("starter run pid=-1 args=" + joined(args));
            return;
        }
        makeFreezerGroup(options, pid);
        journal_line("starter run pid=" + std::to_string(pid) + " args=" + joined(args));
        int status = qvharness::ChildPrograms::STILL_RUNNING;
        while (status == qvharness::ChildPrograms::STILL_RUNNING) status = programs.wait(pid, 1000);
        journal_line("starter exit=" + std::to_string(status) + " pid=" + std::to_string(pid));
    }).detach();
}

void signalStarter(int sig) {
    pid_t pid;
    {
        std::lock_guard<std::mutex> hold(side_mtx);
        pid = last_starter;
    }
    if (pid > 0) kill(pid, sig);
    journal_line("starter signal=" + std::to_string(sig) + " pid=" + std::to_string(pid));
}

void orderStarter(const StarterAction& a, const std::string& comm) {
    pid_t pid;
    {
        std::lock_guard<std::mutex> hold(side_mtx);
        pid = last_starter;
    }
    Machine* self = NetProcess::localMachine();
    qvharness::FakePeer peer(self ? self->getName().c_str() : "", "127.0.0.1");
    peer.setTimeout(3000);
    qvharness::Body body;
    // The limits live until the body is coded.
    std::vector<std::unique_ptr<QvLimit>> limits;
    for (const auto& item : a.items) {
        if (item.first == 'i') {
            body.i32(std::stoi(item.second));
        } else if (item.first == 'l') {
            int resource = 0;
            long long hard = 0, soft = 0;
            sscanf(item.second.c_str(), "%d,%lld,%lld", &resource, &hard, &soft);
            limits.emplace_back(new QvLimit(resource, hard, soft));
            body.object(*limits.back(), QV_PROTOCOL_VERSION, 0);
        } else {
            body.str(item.second);
        }
    }
    qvharness::Header header;
    header.origin = QV_XactStartd;
    header.destination = QV_XactStarter;
    std::vector<unsigned> words;
    std::string path = comm + "/." + std::to_string(pid) + "_startd_sun";
    if (pid > 0 && peer.connectUnix(path) && peer.send(a.code, body, header)) peer.readRecord(words);
    journal_line("starter order code=" + std::to_string(a.code) + " reply=" + hexWords(words));
}

// Waits up to `ms` for `fd` to be readable or hung up.
bool readable(int fd, int ms) {
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

// Connects to starter `pid`'s "_pos_sun" socket as the action's user and
// passes what the action says; then, once the starter has closed the
// connection, journals what it wrote on the kept end of the first pair.
void passToLast(const StarterAction& a, const std::string& comm) {
    pid_t pid;
    {
        std::lock_guard<std::mutex> hold(side_mtx);
        pid = last_starter;
    }
    std::string line = "starter passed word=" + std::to_string(a.word) + " ";
    // The requester's record: its mark, then the string's length and bytes,
    // padded to a word.
    std::string record;
    if (a.with_record) {
        size_t padded = (a.record.size() + 3) / 4 * 4;
        for (uint32_t w : {0x80000000u | (uint32_t)(4 + padded), (uint32_t)a.record.size()})
            for (int j = 0; j < 4; j++) record.push_back((char)(w >> (24 - 8 * j)));
        record += a.record;
        record.append(padded - a.record.size(), '\0');
    }
    std::string path = comm + "/." + std::to_string(pid) + "_pos_sun";
    int conn = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un at = {};
    at.sun_family = AF_UNIX;
    snprintf(at.sun_path, sizeof(at.sun_path), "%s", path.c_str());
    int uid = 0, gid = 0;
    bool as_user = !a.as_user.empty();
    if (as_user && qv_getUserID(a.as_user.c_str(), uid, gid) != 0) uid = -1;
    // The kernel records the connecting thread's effective ids.
    bool switched = as_user && uid >= 0 && EffectiveIdentity::setEuid(uid) == 0;
    bool connected = (!as_user || switched) && conn >= 0 &&
                     connect(conn, reinterpret_cast<struct sockaddr*>(&at), sizeof(at)) == 0;
    if (as_user) EffectiveIdentity::unsetEuid();
    int pairs[2][2] = {{-1, -1}, {-1, -1}};
    for (int i = 0; i < a.fds; i++)
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pairs[i]) != 0) connected = false;
    if (a.with_record && a.fds > 0 && pairs[0][0] >= 0) (void)write(pairs[0][0], record.data(), record.size());
    if (connected) {
        size_t word_bytes = a.cut >= 0 ? (size_t)a.cut : sizeof(a.word);
        // A starter that refuses the peer may close before the word is in.
        if (word_bytes > 0) (void)send(conn, &a.word, word_bytes, MSG_NOSIGNAL);
    }
    if (connected && a.cut < 0) {
        std::vector<unsigned char> data = a.data;
        struct iovec io = {data.data(), data.size()};
        alignas(struct cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
        struct msghdr msg = {};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        if (a.fds > 0) {
            msg.msg_control = control;
            msg.msg_controllen = CMSG_SPACE(a.fds * sizeof(int));
            struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(a.fds * sizeof(int));
            for (int i = 0; i < a.fds; i++) memcpy(CMSG_DATA(c) + i * sizeof(int), &pairs[i][1], sizeof(int));
        }
        // A starter that refused the word may have closed already: what
        // it did is on the kept end either way.
        (void)sendmsg(conn, &msg, MSG_NOSIGNAL);
    }
    for (int i = 0; i < a.fds; i++) close(pairs[i][1]);
    // The starter closes its end of the connection once it is done with it.
    char scratch[64];
    while (connected && readable(conn, 10000) && read(conn, scratch, sizeof(scratch)) > 0) {
    }
    std::vector<unsigned> words;
    if (a.fds > 0 && pairs[0][0] >= 0) {
        unsigned w;
        while (readable(pairs[0][0], 5000) && read(pairs[0][0], &w, sizeof(w)) == (ssize_t)sizeof(w))
            words.push_back(w);
    }
    for (int i = 0; i < a.fds; i++) close(pairs[i][0]);
    if (conn >= 0) close(conn);
    if (!connected) line += "unsent";
    else if (words.empty()) line += "closed";
    else line += "words=" + hexWords(words);
    journal_line(line);
}

void sendToLast(const StarterAction& a) {
    pid_t pid;
    {
        std::lock_guard<std::mutex> hold(side_mtx);
        pid = last_starter;
    }
    sendJobStep(pid, qvharness::readStarterJobWords(a.job), a.level, a.cut_short);
}

void setUnixListener(bool on, const std::string& comm) {
    std::lock_guard<std::mutex> hold(side_mtx);
    if (!on) {
        if (unix_listener != nullptr) {
            unix_listener->wakeUpListenThread();
            unix_listener->waitTillInactive();
        }
        return;
    }
    if (unix_listener == nullptr) {
        std::string path = comm + "/" + StartdUnixStreamFileName;
        unix_listener = new UnixListenInfo(path.c_str());
    }
    if (!unix_listener->active()) unix_listener->startListener(SOCK_STREAM);
}

}  // namespace

void addStarterHandlers(CommandTable* table, std::function<void(const std::string&)> journal,
                        std::function<StarterScript()> script, StatusSender passed_on) {
    journal_line = std::move(journal);
    script_now = std::move(script);
    status_sender = std::move(passed_on);
    for (int code : {AvailableStarterCmd, JobStatusCmd, UserTasksTerminatedTx, SendJobStepCmd})
        table->set(code, transaction_name(code), CommandDriver<FakeStarterIn>::run);
}

void startStarterSide(NetProcess*, const StarterSideOptions& options, const std::string& comm) {
    if (options.starter.empty()) return;
    {
        std::lock_guard<std::mutex> hold(side_mtx);
        side_comm = comm;
    }
    StarterScript script = script_now();
    setUnixListener(!script.unix_off, comm);
    int mine = ++generation;
    if (script.actions.empty()) return;
    std::thread([options, comm, script, mine] {
        auto start = std::chrono::steady_clock::now();
        for (const StarterAction& a : script.actions) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(a.at_ms));
            if (generation.load() != mine) return;
            if (a.kind == StarterAction::RUN) runStarter(options, comm, a);
            else if (a.kind == StarterAction::SEND128) sendToLast(a);
            else if (a.kind == StarterAction::SIGNAL) signalStarter(a.sig);
            else if (a.kind == StarterAction::PASS) passToLast(a, comm);
            else orderStarter(a, comm);
        }
    }).detach();
}

void followStart(const StarterSideOptions& options, const std::string& step, long long dispatch,
                 const std::vector<unsigned>& job) {
    std::string comm;
    {
        std::lock_guard<std::mutex> hold(side_mtx);
        comm = side_comm;
    }
    std::thread([options, comm, step, dispatch, job] {
        qvharness::ChildPrograms programs;
        pid_t pid;
        {
            std::lock_guard<std::mutex> hold(side_mtx);
            pid = programs.start(starterArgv(options, comm));
            if (pid > 0) {
                given_jobs[pid] = GivenJob{"", job, 0};
                followed[step] = Followed{pid, dispatch, true};
            }
        }
        journal_line("starter step=" + step + " pid=" + std::to_string(pid));
        if (pid < 0) return;
        makeFreezerGroup(options, pid);
        int status = qvharness::ChildPrograms::STILL_RUNNING;
        while (status == qvharness::ChildPrograms::STILL_RUNNING) status = programs.wait(pid, 1000);
        {
            std::lock_guard<std::mutex> hold(side_mtx);
            given_jobs.erase(pid);
            auto at = followed.find(step);
            if (at != followed.end() && at->second.pid == pid) at->second.running = false;
        }
        journal_line("starter step=" + step + " exit=" + std::to_string(status));
    }).detach();
}

void vacateFollowed(const std::string& step) {
    pid_t pid = -1;
    {
        std::lock_guard<std::mutex> hold(side_mtx);
        auto at = followed.find(step);
        if (at != followed.end() && at->second.running) pid = at->second.pid;
    }
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    journal_line("starter signal=" + std::to_string(SIGTERM) + " pid=" + std::to_string(pid));
}

}  // namespace fakestartd
