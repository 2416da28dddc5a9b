#include "DebugFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

FILE* openDebugFile(const std::string& program, std::string& path) {
    const char* tmp = getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + program + "." +
                       std::to_string((long)getpid()) + ".XXXXXX";
    std::vector<char> pattern(name.begin(), name.end());
    pattern.push_back('\0');
    // mkostemp creates the file exclusively with mode 0600 under a name of
    // its own choosing, so a link planted at the pid's name is not used.
    int made = mkostemp(pattern.data(), O_APPEND | O_CLOEXEC);
    if (made < 0) return nullptr;
    // Never one of the standard descriptors: standard input may be closed
    // at start, and a task's connection must not be taken for it.
    int fd = made > 2 ? made : fcntl(made, F_DUPFD_CLOEXEC, 3);
    if (fd != made) close(made);
    if (fd < 0) {
        unlink(pattern.data());
        return nullptr;
    }
    FILE* stream = fdopen(fd, "a");
    if (stream == nullptr) {
        close(fd);
        unlink(pattern.data());
        return nullptr;
    }
    path = pattern.data();
    return stream;
}
