// The fake start daemon's answer to the statistics request (QrmStatCmd):
// the figures of the script's first qrmstat rule that matches one of the
// request's steps, else no object; journaled as "qrmstat steps=<a,b,...>
// from=<machine> user=<verified user or ->".
#ifndef QV_TESTS_FAKES_FAKE_STARTD_QRM_STAT_H
#define QV_TESTS_FAKES_FAKE_STARTD_QRM_STAT_H

#include <functional>
#include <string>

#include "FakeStartdScript.h"

class CommandTable;

namespace fakestartd {

// Enters the request in `table`; `script` gives the script in force and
// `journal` writes a line, each from the connection's thread.
void serveQrmStat(CommandTable* table, std::function<Script()> script,
                  std::function<void(const std::string&)> journal);

}  // namespace fakestartd

#endif
