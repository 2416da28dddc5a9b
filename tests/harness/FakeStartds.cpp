/*
 * Runs one child process per host and exchanges everything with it through files named after that
 * host in one folder. A start writes the script, launches the program and records its pid in a
 * map, which signalling, stopping and the pid lookup then consult. Rescripting and waiting for
 * lines learn the child's progress by polling the files it writes. Reading a journal needs only
 * the file, not the map, so it still works after the host was stopped.
 */
#include "FakeStartds.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "ChildPrograms.h"
#include "ConfigSegments.h"
#include "LoopbackBlock.h"
#include "Waiting.h"
#include "WholeFile.h"

namespace qvharness {

FakeStartds::FakeStartds(const std::string& program, ChildPrograms& programs,
                         const ConfigSegments& segments, const LoopbackBlock& block,
                         const std::string& folder)
    : program(program), programs(programs), segments(segments), block(block), folder(folder) {
    // Creates only the last component of the path, so the parent must exist; a folder already
    // there keeps its contents.
    mkdir(folder.c_str(), 0755);
}

bool FakeStartds::writeScript(const std::string& host, const std::string& script) {
    // A reread never sees half a script.
    return writeWhole(scriptPath(host), script);
}

bool FakeStartds::start(const std::string& host, const std::string& script, const std::string& schedd) {
    if (!writeScript(host, script)) return false;
    std::vector<std::string> argv = {program,  "--journal", journalPath(host), "--script",
                                     scriptPath(host), "--log", logPath(host), "--schedd", schedd};
    addStarterOptions(argv);
    std::vector<std::string> environment = {segments.environment(host),
                                            "QV_TEST_CONFIGURATOR=" + segments.configurator()};
    pid_t pid = programs.start(argv, ProgramOptions{"", folder + "/" + host + ".err", environment});
    if (pid <= 0) return false;
    // Recorded before the wait for the port, so that a fake which is slow to listen makes this
    // return false but can still be signalled and stopped.
    started[host] = pid;
    return waitForPort(block.addressOf(host), PORT, 20000);
}

void FakeStartds::playStarters(const std::string& starter, const std::string& freezer) {
    starter_program = starter;
    freezer_folder = freezer;
}

void FakeStartds::addStarterOptions(std::vector<std::string>& argv) const {
    if (starter_program.empty()) return;
    argv.push_back("--starter");
    argv.push_back(starter_program);
    // The freezer option goes only with a starter: a freezer folder set with an empty starter adds
    // nothing to the command line.
    if (freezer_folder.empty()) return;
    argv.push_back("--freezer");
    argv.push_back(freezer_folder);
}

bool FakeStartds::rescript(const std::string& host, const std::string& script) {
    // The fake reads the script on its own time: an order that came before
    // would still meet the old one.
    const int before = scriptReads(host);
    // The count was taken before the new script was written, so any rise means a read after that
    // point: with 1 read so far, this waits for 2.
    return writeScript(host, script) && signal(host, SIGHUP) &&
           waitUntil([&] { return scriptReads(host) > before; }, 20000);
}

// The count is the integer in a file beside the script; a file that is absent, empty or does not
// start with a number counts as 0.
int FakeStartds::scriptReads(const std::string& host) const {
    std::ifstream in(scriptPath(host) + ".read");
    int reads = 0;
    return in >> reads ? reads : 0;
}

bool FakeStartds::signal(const std::string& host, int sig) {
    auto found = started.find(host);
    return found != started.end() && programs.signal(found->second, sig);
}

bool FakeStartds::stop(const std::string& host) {
    auto found = started.find(host);
    if (found == started.end() || !programs.signal(found->second, SIGTERM)) return false;
    bool ended = programs.wait(found->second, 20000) == 0;
    // The entry goes even when the exit code was not 0 or the wait ran out, so a second stop of
    // the same host returns false.
    started.erase(found);
    return ended;
}

pid_t FakeStartds::pid(const std::string& host) const {
    auto found = started.find(host);
    return found == started.end() ? -1 : found->second;
}

std::vector<std::string> FakeStartds::journal(const std::string& host) const {
    std::vector<std::string> lines;
    std::ifstream in(journalPath(host));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> FakeStartds::keyboardDatagrams(const std::string& host) const {
    std::vector<std::string> lines;
    // The space after the number is part of the eight characters compared, so a line starting with
    // code=280 does not match.
    for (const std::string& line : journal(host))
        if (line.compare(0, 8, "code=28 ") == 0) lines.push_back(line);
    return lines;
}

// Each poll reads the whole journal again, so lines written before the call count too: to await
// one more after two matches, pass 3.
bool FakeStartds::waitForLines(const std::string& host, const std::string& text, size_t count, int ms) const {
    return waitUntil(
        [&] {
            size_t seen = 0;
            for (const std::string& line : journal(host))
                if (line.find(text) != std::string::npos) seen++;
            return seen >= count;
        },
        ms);
}

}  // namespace qvharness
