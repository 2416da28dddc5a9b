// The starter side of the fake start daemon (qv_fake_startd --starter
// PATH [--freezer DIR]): a Unix listener at the start daemon's socket in
// the communication directory beside the stream port, both serving the
// starter's 129, 88, 63 and 117, and the script's starter actions (running
// the starter as the start daemon does, handing it its step on 128,
// signalling it, sending it orders). Journal lines:
//   starter code=129 via=<unix|port> pid=<n>
//   starter code=88 via=<unix|port> step=<id> pid=<n>
//   starter code=88 final=<n or -> pid=<n>  the starter's last int
//   starter code=128 pid=<n> sent=<0|1> reply=<w0,...>
//   starter code=63 via=<unix|port> step=<id> state=<n or ->
//   starter code=117 via=<unix|port> step=<id>
//   starter run pid=<n> args=<a,b,...>       starter exit=<status> pid=<n>
//   starter signal=<n> pid=<n>               starter order code=<c> reply=<w0,...>
//   starter passed word=<w> words=<w0,...>|closed|unsent
//                                             what the starter wrote on the
//                                             kept end of a passed pair
//   starter step=<id> pid=<n>                starter step=<id> exit=<status>
//                                             a followed step's own starter
// (a status is the exit code, or 1000 + the signal that ended it).
#ifndef QV_TESTS_FAKES_FAKE_STARTER_SIDE_H
#define QV_TESTS_FAKES_FAKE_STARTER_SIDE_H

#include <functional>
#include <string>
#include <vector>

#include "FakeStarterScript.h"

class CommandTable;
class NetProcess;

namespace fakestartd {

struct StarterSideOptions {
    std::string starter;  // the program; empty: no starter side
    std::string freezer;  // the freezer folder; empty: none
};

// Sends a status report's body (63: the step id, the dispatch time, the
// Status and the roll-ups) to the job-queue daemon as the fake's own.
typedef std::function<void(const std::string& step, const std::vector<unsigned>& body)> StatusSender;

// The handlers of 129, 88, 63 and 117 in `table`; `journal` writes a line,
// `script` gives the script in force, `passed_on` sends on the 63s of a
// followed step's starter, one at a time in the order they came.
void addStarterHandlers(CommandTable* table, std::function<void(const std::string&)> journal,
                        std::function<StarterScript()> script, StatusSender passed_on);
// A start order of a followed step (StarterScript::follows): runs a
// starter of its own, whose offer (129) gets level 0 and `job` (the words
// of the order's Job) on 128 and whose status reports are sent on with
// `dispatch`, the step's dispatch time.
void followStart(const StarterSideOptions& options, const std::string& step, long long dispatch,
                 const std::vector<unsigned>& job);
// A vacate order for `step`: SIGTERM to its starter when one runs.
void vacateFollowed(const std::string& step);
// After start-up and after each new script: the Unix listener as the
// script says, and its actions, each at its time after now (those of an
// earlier script still waiting are dropped).
void startStarterSide(NetProcess* process, const StarterSideOptions& options, const std::string& comm);

}  // namespace fakestartd

#endif
