// The starter's crash handler: a core file under the administrator's
// identity in the core directory (-C), or in the log directory when that
// is not usable, never in a folder every user shares; no core at all when
// neither can be used.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "Starter.h"
#include "config/AdminIdentity.h"
#include "util/LogFile.h"
#include "util/Printer.h"
#include "util/ProcessCredentials.h"

namespace {

// Fixed when the handlers are installed: the handler only reads them.
char core_dir[4096];

bool usableDirectory(const string& path) {
    struct stat st;
    return !path.empty() && (size_t)path.length() < sizeof(core_dir) && stat(path.c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode);
}

int logDescriptor() {
    Printer* printer = Printer::defPrinter();
    PrinterObj* obj = printer ? printer->printerObj() : nullptr;
    if (dynamic_cast<LogFile*>(obj) == nullptr) return -1;
    FILE* fp = obj->get_fp();
    return fp ? fileno(fp) : -1;
}

void put(int fd, const char* text) {
    if (fd < 0) return;
    ssize_t n = write(fd, text, strlen(text));
    (void)n;
}

void putNumber(int fd, int value) {
    char digits[16];
    size_t at = sizeof(digits);
    digits[--at] = 0;
    unsigned v = value < 0 ? 0u : (unsigned)value;
    do {
        digits[--at] = (char)('0' + v % 10);
        v /= 10;
    } while (v && at > 0);
    put(fd, digits + at);
}

void noCore() {
    struct rlimit64 none = {0, 0};
    qv_linux_setrlimit64(RLIMIT_CORE, &none);
}

void coredump_handler(int sig) {
    int fd = logDescriptor();
    put(fd, "SIGNAL ");
    putNumber(fd, sig);
    if (core_dir[0]) {
        put(fd, " .. performing coredump to ");
        put(fd, core_dir);
        put(fd, ".\n");
    } else {
        put(fd, " .. no usable core directory, no coredump.\n");
    }
    if (setreuid(0, 0) == 0) {
        if (setegid(VarrowGid) != 0) put(fd, "Unable to set the core file's group.\n");
        if (seteuid(VarrowUid) != 0) put(fd, "Unable to set the core file's owner.\n");
    }
    struct rlimit64 unlimited = {RLIM64_INFINITY, RLIM64_INFINITY};
    qv_linux_setrlimit64(RLIMIT_CORE, &unlimited);
    // A change of ids clears the flag that lets the kernel write a core.
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    signal(sig, SIG_DFL);
    if (!core_dir[0]) {
        noCore();
    } else if (chdir(core_dir) != 0) {
        put(fd, "Unable to chdir to ");
        put(fd, core_dir);
        put(fd, ", no coredump.\n");
        noCore();
    }
    kill(getpid(), sig);
}

}  // namespace

void Starter::setCoreDumpHandlers() {
    setCoreDir();
    string dir = coreDirectory();
    if (!usableDirectory(dir)) dir = configuredText("LOG_DIRECTORY", "");
    if (!usableDirectory(dir)) dir = "";
    strncpy(core_dir, dir.c_str(), sizeof(core_dir) - 1);
    signal(SIGSEGV, coredump_handler);
    signal(SIGABRT, coredump_handler);
    signal(SIGILL, coredump_handler);
}
