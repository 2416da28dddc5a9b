// qv_fake_daemon: a stand-in for any daemon the master starts. It takes the
// master's arguments (-f, -d, -c DIR, -C DIR), and in the communication
// folder DIR journals as "<argument 0>.journal" its arguments, pid and
// process group, then every signal it receives; it writes its lines to
// "<argument 0>.log" there. A script "<argument 0>.script" in the same folder
// says what it does: "exit N" (ends with N), "signal N" (dies by signal N),
// "ignore-term" (SIGTERM is journaled and ignored); without one it runs until
// SIGTERM, SIGINT or SIGQUIT ends it. It also ends once its parent is gone,
// and after an hour in any case, so that no test leaves it behind.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string journal_path;
std::string log_path;

void append(const std::string& path, const std::string& line) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string text = line + "\n";
    ssize_t written = write(fd, text.data(), text.size());
    (void)written;
    close(fd);
}

void journal(const std::string& line) {
    append(journal_path, line);
    append(log_path, line);
}

[[noreturn]] void usage(const char* why) {
    fprintf(stderr, "qv_fake_daemon: %s\nUsage: qv_fake_daemon [-f] [-d] [-C dir] -c dir\n", why);
    exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::string comm;
    std::string words;
    for (int i = 1; i < argc; i++) {
        std::string option = argv[i];
        words += (i > 1 ? " " : "") + option;
        if (option == "-f" || option == "-d") continue;
        if (option != "-c" && option != "-C") usage("unknown option");
        if (i + 1 >= argc) usage("an option without its value");
        std::string value = argv[++i];
        words += " " + value;
        if (option == "-c") comm = value;
    }
    if (comm.empty()) usage("-c is required");
    std::string name = argv[0];
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    journal_path = comm + "/" + name + ".journal";
    log_path = comm + "/" + name + ".log";

    sigset_t watched;
    sigemptyset(&watched);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&watched, sig);
    sigprocmask(SIG_BLOCK, &watched, nullptr);

    pid_t parent = getppid();
    journal("start pid " + std::to_string(getpid()) + " pgid " + std::to_string(getpgrp()) + " args " + words);

    std::string script;
    {
        std::ifstream in(comm + "/" + name + ".script");
        std::getline(in, script);
    }
    std::istringstream command(script);
    std::string verb;
    int value = 0;
    command >> verb >> value;
    if (verb == "exit") {
        journal("exit " + std::to_string(value));
        return value;
    }
    if (verb == "signal") {
        journal("die " + std::to_string(value));
        sigprocmask(SIG_UNBLOCK, &watched, nullptr);
        signal(value, SIG_DFL);
        raise(value);
        return 1;
    }
    bool ignore_term = verb == "ignore-term";

    const int LIFETIME_SECONDS = 3600;
    for (int waited = 0; waited < LIFETIME_SECONDS; waited++) {
        timespec second = {1, 0};
        int sig = sigtimedwait(&watched, nullptr, &second);
        if (getppid() != parent) {
            journal("orphaned");
            return 0;
        }
        if (sig < 0) continue;
        journal("signal " + std::to_string(sig));
        if (sig == SIGTERM && ignore_term) continue;
        if (sig == SIGTERM || sig == SIGINT || sig == SIGQUIT) {
            journal("end");
            return 0;
        }
    }
    return 0;
}
