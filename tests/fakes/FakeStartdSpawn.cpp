/*
 * Plays the daemon's side of two requests from a step's programs, task spawn and sshd. Both
 * handlers read the step id, take a copy of the current script, check the user against the owner
 * rule and answer with one integer; after a starter rule's answer, the spawn handler goes on as
 * the step's starter on the same connection. serveSpawn has to store the callbacks before a
 * request arrives, since the handlers call them without checking that they are set.
 */
#include "FakeStartdSpawn.h"

#include <sys/socket.h>

#include "WholeFile.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "fwork/FileDesc.h"
#include "fwork/InboundTransAction.h"
#include "fwork/QvStream.h"

namespace fakestartd {

namespace {

// These are file-wide because a handler is built from just a stream and a machine. The unnamed
// namespace keeps them apart from variables of the same name elsewhere in fakestartd.
std::function<Script()> current_script;
std::function<void(const std::string&)> write_journal;

// The journal text in SpawnTaskIn repeats this value as a literal, so the two must change
// together.
const int STEP_NOT_FOUND = -8;

std::string userOf(const QvStream& s) {
    string user = s.userName();
    return user.length() > 0 ? std::string(user.c_str()) : std::string("-");
}

// Whether the start daemon passes a request for `step` on: no owner line,
// the owner, or an administrator.
bool passed(const Script& script, const std::string& step, const QvStream& s) {
    // The first owner rule that matches decides; a second one for the same step isn't looked at.
    const SpawnRule* owner = script.spawn.find(SpawnRule::OWNER, step);
    if (owner == nullptr) return true;
    return owner->owner == userOf(s) || s.isQuiverstackAdministrator();
}

// Both requests open with the step id, alone in their first record.
bool readStep(QvStream& s, std::string& id) {
    s.decode();
    string step;
    if (!s.route(step) || !s.skiprecord()) return false;
    id = step.c_str();
    return true;
}

// Turns the stream round to writing, so a caller that wants to read again must call decode first,
// as playStarter does.
bool answer(QvStream& s, int value) {
    s.encode();
    return s.route(value) && s.endofrecord(TRUE);
}

class SpawnTaskIn : public InboundTransAction {
public:
    SpawnTaskIn(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        std::string id;
        status = readStep(*stream, id);
        if (!status) return;
        std::string line = "spawn step=" + id + " user=" + userOf(*stream);
        Script script = current_script();
        // A user who isn't passed on gets no rule and so the same -8 as a step without one. The
        // rule points into `script`, which has to outlive playStarter.
        const SpawnRule* rule = passed(script, id, *stream) ? script.spawn.spawn(id) : nullptr;
        if (rule == nullptr || rule->kind == SpawnRule::NOT_FOUND) {
            write_journal(line + " answer=-8");
            status = answer(*stream, STEP_NOT_FOUND);
            return;
        }
        playStarter(*rule, line);
        // The task has ended: the connection goes with it.
        status = 0;
    }

private:
    // The step's starter on the passed connection.
    void playStarter(const SpawnRule& rule, std::string line) {
        line += " answer=" + std::to_string(rule.ack);
        if (!answer(*stream, rule.ack)) {
            write_journal(line + " sent=0");
            return;
        }
        stream->decode();
        // A flag of -1 in the journal means none was read.
        int pid = 0, flag = -1;
        string command;
        // The pid is expected only after an ack of 1; after 0 the record starts with the command.
        // The reads must keep this order, and the first failure stops the rest.
        bool read = (rule.ack != 1 || stream->route(pid)) && stream->route(command) && stream->route(flag) &&
                    stream->skiprecord();
        if (rule.ack == 1) line += " pid=" + std::to_string(pid);
        line += " flag=" + std::to_string(flag) + " command=\"" + command.c_str() + "\"";
        write_journal(line + (read ? "" : " read=0"));
        // The code is sent inside this test, so a nonzero one also reaches the sender. Output
        // follows only a code of 0 with a file named.
        if (!read || !answer(*stream, rule.code) || rule.code != 0 || rule.output.empty()) return;
        std::string bytes = qvharness::readWhole(rule.output);
        FileDesc* fd = stream->fileDesc();
        // The bytes go straight to the descriptor, outside the stream's records.
        if (fd != nullptr && !bytes.empty()) fd->write(bytes.data(), bytes.size());
        // Shutting the sending half gives the reader end of file after the output, also when the
        // file was empty.
        if (fd != nullptr) shutdown(fd->fd(), SHUT_WR);
    }
};

class SpawnSshdIn : public InboundTransAction {
public:
    SpawnSshdIn(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        std::string id;
        status = readStep(*stream, id);
        if (!status) return;
        Script script = current_script();
        const SpawnRule* rule =
            passed(script, id, *stream) ? script.spawn.find(SpawnRule::SSHD_ANSWER, id) : nullptr;
        int port = rule ? rule->answer : STEP_NOT_FOUND;
        write_journal("sshd step=" + id + " user=" + userOf(*stream) + " answer=" + std::to_string(port));
        status = answer(*stream, port);
    }
};

}  // namespace

void serveSpawn(CommandTable* table, std::function<Script()> script, std::function<void(const std::string&)> journal) {
    current_script = std::move(script);
    write_journal = std::move(journal);
    table->set(SpawnMpichParallelTaskCmd, "SpawnMpichParallelTask", CommandDriver<SpawnTaskIn>::run, SENDER_USER);
    table->set(SpawnSSHDCmd, "SpawnSSHD", CommandDriver<SpawnSshdIn>::run, SENDER_USER);
}

}  // namespace fakestartd
