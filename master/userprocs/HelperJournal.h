// A start of qv_fake_stsn_helper as its journal tells it (a test tool; the
// journal's lines are in docs/test-harness.md).
#ifndef QV_MASTER_HELPER_JOURNAL_H
#define QV_MASTER_HELPER_JOURNAL_H

#include <sstream>
#include <string>
#include <vector>

namespace qvharness {

// One start of a helper, as it journaled it.
struct HelperStart {
    int pid = 0;
    std::vector<std::string> args;
    int uid = -1, euid = -1, gid = -1, egid = -1, pgid = 0;
    std::vector<int> groups;
    std::string log;  // QV_STSN_LOG, "-" when unset
};

inline std::vector<HelperStart> helperStarts(const std::string& journal) {
    std::vector<HelperStart> starts;
    std::istringstream in(journal);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        std::string rest = line.size() > key.size() ? line.substr(key.size() + 1) : "";
        if (key == "run") {
            starts.emplace_back();
            words >> starts.back().pid;
        } else if (starts.empty()) {
            continue;
        } else if (key == "arg") {
            starts.back().args.push_back(rest);
        } else if (key == "uid") {
            words >> starts.back().uid >> starts.back().euid;
        } else if (key == "gid") {
            words >> starts.back().gid >> starts.back().egid;
        } else if (key == "groups") {
            int g;
            while (words >> g) starts.back().groups.push_back(g);
        } else if (key == "pgid") {
            words >> starts.back().pgid;
        } else if (key == "log") {
            starts.back().log = rest;
        }
    }
    return starts;
}

}  // namespace qvharness

#endif
