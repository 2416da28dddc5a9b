// qv_fake_rsh: the remote shell of qvrctl's tests. It appends its argument
// vector to the journal QV_FAKE_RSH_JOURNAL names (one "arg <word>" line
// per argument, then "--"), and when QV_FAKE_RSH_HOSTS names a map of
// "<host> <network namespace path or ->" lines, runs the remote line of a
// mapped host with /bin/sh -c in that host's namespace ("-": this one), as
// a remote shell would, ending with its status. An unmapped host ends 0.
// Usage: qv_fake_rsh HOST [-n] LINE...
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (const char* journal = getenv("QV_FAKE_RSH_JOURNAL")) {
        std::ofstream out(journal, std::ios::app);
        for (int i = 1; i < argc; i++) out << "arg " << argv[i] << "\n";
        out << "--\n";
    }
    if (argc < 3) return 2;
    std::string host = argv[1];
    int first = 2;
    if (std::string(argv[first]) == "-n") first++;
    std::string line;
    for (int i = first; i < argc; i++) line += (line.empty() ? "" : " ") + std::string(argv[i]);
    const char* hosts = getenv("QV_FAKE_RSH_HOSTS");
    if (hosts == nullptr) return 0;
    std::ifstream map(hosts);
    std::string entry;
    while (std::getline(map, entry)) {
        std::istringstream words(entry);
        std::string name, ns;
        if (!(words >> name >> ns) || name != host) continue;
        if (ns != "-") {
            int fd = open(ns.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
                perror(ns.c_str());
                return 255;
            }
        }
        execl("/bin/sh", "sh", "-c", line.c_str(), (char*)nullptr);
        perror("/bin/sh");
        return 255;
    }
    return 0;
}
