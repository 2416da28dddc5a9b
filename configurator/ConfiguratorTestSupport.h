// Runs the built configurator in a child (no shell) and collects its exit
// status and output; writes a small installation (master file,
// configuration file, stanza file) into a scratch directory.
#ifndef QV_CONFIGURATOR_CONFIGURATOR_TEST_SUPPORT_H
#define QV_CONFIGURATOR_CONFIGURATOR_TEST_SUPPORT_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/ScratchDir.h"

extern char** environ;

struct RunResult {
    int status = -1;  // exit status; 1000 + signal; -1 not run or timed out
    std::string out;
    std::string err;
};

// `env` entries ("NAME=value") replace or add to the test's environment,
// "NAME=" entries without a value remove NAME. `uid` >= 0 runs the child as
// that user. Waits at most `limit_ms`.
inline RunResult runProgram(const std::string& path, const std::vector<std::string>& args,
                            const std::vector<std::string>& env, int uid = -1, int limit_ms = 30000) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; e++) {
        std::string entry = *e;
        bool replaced = false;
        for (const std::string& given : env)
            if (entry.compare(0, given.find('=') + 1, given, 0, given.find('=') + 1) == 0) replaced = true;
        if (!replaced) envs.push_back(entry);
    }
    for (const std::string& given : env)
        if (given.back() != '=') envs.push_back(given);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : envs) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    RunResult result;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        if (uid >= 0 && (setgid((gid_t)uid) != 0 || setuid((uid_t)uid) != 0)) _exit(120);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool open_out = true, open_err = true;
    while (open_out || open_err) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long spent = (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
        if (spent > limit_ms) break;
        struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        if (poll(fds, 2, 100) <= 0) continue;
        char buffer[4096];
        if (open_out && (fds[0].revents & (POLLIN | POLLHUP))) {
            ssize_t n = read(out[0], buffer, sizeof(buffer));
            if (n > 0) result.out.append(buffer, n); else open_out = false;
        }
        if (open_err && (fds[1].revents & (POLLIN | POLLHUP))) {
            ssize_t n = read(err[0], buffer, sizeof(buffer));
            if (n > 0) result.err.append(buffer, n); else open_err = false;
        }
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    if (open_out || open_err) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return result;
    }
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return result;
}

// A file-configured installation of one machine, "node-1".
struct TestInstallation {
    ScratchDir dir;
    std::string master;

    explicit TestInstallation(const std::string& extra_master = "", const std::string& extra_config = "") {
        chmod(dir.root().c_str(), 0755);
        master = dir.write("Quivr.cfg", "QuivrConfig = Quivr_config\nQuivrHostName = node-1\n" + extra_master);
        dir.write("Quivr_config", "ADMIN_FILE = Quivr_admin\nRELEASEDIR = /opt/quivr\n"
                                  "MASTER = $(RELEASEDIR)/bin/Quivr_master\n" + extra_config);
        admin("10");
    }
    // Rewrites the stanza file; `priority` is class small's.
    void admin(const std::string& priority) {
        dir.write("Quivr_admin",
                  "default: type = class\n    wall_clock_limit = 2:00:00\n"
                  "small: type = class\n    priority = " + priority + "\n"
                  "node-1: type = machine\n"
                  "default: type = machine_group\n    max_starters = 4\n"
                  "rack-a: type = machine_group\n    machine_list = node-1\n");
    }
    std::string env() const { return "QUIVR_CONFIG=" + master; }
};

#endif
