// The fake start daemon's answers to a step's programs: the task spawn
// request (167) and the sshd request (241), as its script's spawn and sshd
// lines say (FakeStartdSpawnScript.h). Any verified user may send them;
// the owner lines play the start daemon's check that only the step's
// owner or an administrator is passed on. Journaled, one line a request:
//   spawn step=<id> user=<verified user or -> answer=<first int sent>
//       [pid=<n>] [flag=<n>] [command="<text>"]
//   sshd step=<id> user=<verified user or -> answer=<n>
#ifndef QV_TESTS_FAKES_FAKE_STARTD_SPAWN_H
#define QV_TESTS_FAKES_FAKE_STARTD_SPAWN_H

#include <functional>
#include <string>

#include "FakeStartdScript.h"

class CommandTable;

namespace fakestartd {

// Enters both requests in `table`; `script` gives the script in force and
// `journal` writes a line, each from the connection's thread.
void serveSpawn(CommandTable* table, std::function<Script()> script, std::function<void(const std::string&)> journal);

}  // namespace fakestartd

#endif
