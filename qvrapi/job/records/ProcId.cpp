/*
 * Splits ids such as host-a.3.0 into host, cluster and proc, and joins host and cluster into a job
 * id.
 */
#include "job/ProcId.h"

#include <climits>
#include <cstdlib>
#include <string>

namespace {

// A decimal number of digits only, or -1.
int number(const std::string& text) {
    // Nine digits at most, since 999999999 still fits an int and a number of ten digits may not.
    if (text.empty() || text.size() > 9) return -1;
    for (char c : text)
        if (c < '0' || c > '9') return -1;
    return std::atoi(text.c_str());
}

}  // namespace

string ProcId::jobId() const {
    std::string id = std::string(host.c_str()) + "." + std::to_string(cluster);
    return string(id.c_str());
}

std::unique_ptr<ProcId> ConvertToProcId(const string& text) {
    std::string id = text.c_str();
    // Read from the right, because the host name may contain dots itself.
    size_t last = id.rfind('.');
    if (last == std::string::npos) return nullptr;
    int tail = number(id.substr(last + 1));
    if (tail < 0) return nullptr;
    std::unique_ptr<ProcId> parsed(new ProcId());
    std::string rest = id.substr(0, last);
    size_t before = rest.rfind('.');
    int middle = before == std::string::npos ? -1 : number(rest.substr(before + 1));
    // host-a.3.0 gives cluster 3 and proc 0. host-a.3 has no second number, so 3 becomes the
    // cluster and proc is not set here.
    if (middle >= 0 && before > 0) {
        parsed->host = rest.substr(0, before).c_str();
        parsed->cluster = middle;
        parsed->proc = tail;
    } else {
        parsed->host = rest.c_str();
        parsed->cluster = tail;
    }
    // An id such as .3 has a number but no host and is refused.
    if (parsed->host.length() == 0) return nullptr;
    return parsed;
}
