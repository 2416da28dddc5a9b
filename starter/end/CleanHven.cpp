// The clean-up of a checkpoint/restart product step's workload partitions.
// Every program runs from an argument vector, never through a shell: a
// partition name from the listing is one argument, whatever it holds.
#include "end/CleanHven.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "JobMgr.h"
#include "Starter.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "job/Step.h"
#include "util/Dprintf.h"
#include "util/EffectiveIdentity.h"
#include "util/TimedChild.h"

namespace {
// Multiplied by 1000 where it is used: 60000 ms for the listing and for each tool.
const int TOOL_SECONDS = 60;
// The most of the listing that is read.
const int LISTING_KEPT = 1 << 20;

// The pointers in argv belong to `words`, which must stay unchanged until the run is over. The
// first word is the program, so `words` must not be empty.
void runTool(const std::vector<std::string>& words) {
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);
    string output, why;
    // Its result is not examined.
    TimedChild::runMs(argv[0], argv.data(), string(), TOOL_SECONDS * 1000, TimedChild::OUTPUT_KEPT, output, why,
                      nullptr);
}
}  // namespace

HvenTools& hvenTools() {
    static HvenTools tools = {"/usr/sbin/lshven", "/usr/sbin/stophven", "/opt/stx/bin/resumehven",
                              "/opt/stx/bin/killhven"};
    return tools;
}

// For job 77 the line "77-a:F:x" gives the name 77-a and the state F, and so two commands: resume
// 77-a, then stop -F 77-a.
std::vector<std::vector<std::string>> hvenCommands(const std::string& output, const std::string& job_id) {
    const HvenTools& tools = hvenTools();
    std::vector<std::vector<std::string>> commands;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        // A last line without a newline is still read, and the step past its end finishes the
        // loop.
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(at, end - at);
        at = end + 1;
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) continue;
        std::string name = line.substr(0, colon);
        size_t next = line.find(':', colon + 1);
        // The state may be the last field: "77-b:P" has no second colon and gives P.
        std::string state = line.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
        // Tested before the job id, so a partition in state B is stopped whichever job it belongs
        // to.
        if (state == "B") {
            commands.push_back({tools.stop, "-F", name});
            continue;
        }
        // The whole part before the first dash must match, so 770-c is not taken for job 77. A
        // name without a dash is compared in full.
        if (name.substr(0, name.find('-')) != job_id) continue;
        if (state == "F") {
            commands.push_back({tools.resume, name});
            commands.push_back({tools.stop, "-F", name});
        } else if (state == "P") {
            commands.push_back({tools.kill, name});
        } else if (state == "A") {
            commands.push_back({tools.stop, "-F", name});
        }
    }
    return commands;
}

void JobMgr::cleanHven() {
    QvCluster* cluster = QvConfig::this_cluster;
    string product = cluster != nullptr ? cluster->text("WORKLOAD_PARTITION") : string();
    // Compares the first ten characters, so "zephrohven-2" is accepted too.
    if (strncmp(product.c_str(), "zephrohven", 10) != 0) return;
    std::string job_id = the_step != nullptr ? the_step->stasisnetJobId().c_str() : "";
    // Set before any tool is run, since the tools inherit it. It stays set afterwards.
    setenv("STSN_JOBID", job_id.c_str(), 1);
    bool raised = geteuid() != 0;
    // If this fails the tools still run under the present identity, and `raised` is cleared so
    // that the end does not undo a change that was never made.
    if (raised && EffectiveIdentity::setEuid(0) != 0) {
        int err = errno;
        dprintfx(D_ALWAYS, "%s: Failed to set real and effective uid to %d. errno=%d[%s]\n", comp_name, 0, err,
                 strerror(err));
        raised = false;
    }
    const HvenTools& tools = hvenTools();
    const char* argv[] = {tools.list.c_str(), "-c", nullptr};
    string listing, why;
    // The result is not examined: a listing that gave no output yields no commands.
    TimedChild::runMs(argv[0], argv, string(), TOOL_SECONDS * 1000, LISTING_KEPT, listing, why, nullptr);
    for (const std::vector<std::string>& command : hvenCommands(listing.c_str(), job_id)) runTool(command);
    if (raised) EffectiveIdentity::unsetEuid();
}
