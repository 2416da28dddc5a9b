// Runs the built configurator in a child (no shell) and collects its exit
// status and output; writes a small installation (master file,
// configuration file, stanza file) into a scratch directory; makes a
// set-user-id copy of the configurator where set-user-id works; runs a
// part of a test where /etc holds a master file of the test's own.
#ifndef QV_CONFIGURATOR_CONFIGURATOR_TEST_SUPPORT_H
#define QV_CONFIGURATOR_CONFIGURATOR_TEST_SUPPORT_H

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/ScratchDir.h"

// The user the tests run ordinary callers as.
const int NOBODY_UID = 65534;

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

// A set-user-id root copy of `program` that `nobody` can run with effect:
// in `scratch` unless its file system ignores set-user-id (nosuid), else
// in a folder made for it beside `program`. path() is empty, and why()
// says why, when neither place works. The copy and any folder made for it
// go with the object. Needs root.
class SetuidCopy {
public:
    SetuidCopy(const std::string& program, const std::string& scratch) {
        std::string beside = program.substr(0, program.rfind('/'));
        for (const std::string& place : {scratch, beside}) {
            std::string folder = place;
            struct statvfs fs;
            if (statvfs(place.c_str(), &fs) != 0 || (fs.f_flag & ST_NOSUID)) {
                reasons += place + ": set-user-id is ignored there\n";
                continue;
            }
            if (place != scratch) {
                std::string name = place + "/setuid.XXXXXX";
                std::vector<char> buffer(name.begin(), name.end());
                buffer.push_back('\0');
                if (mkdtemp(buffer.data()) == nullptr) {
                    reasons += place + ": cannot make a folder there\n";
                    continue;
                }
                folder = made = buffer.data();
                chmod(folder.c_str(), 0755);
            }
            std::string copy = folder + "/Quivr_configurator";
            {
                std::ifstream in(program, std::ios::binary);
                std::ofstream out(copy, std::ios::binary);
                out << in.rdbuf();
            }
            // -v answers only once the copy runs as root.
            if (chown(copy.c_str(), 0, 0) == 0 && chmod(copy.c_str(), 04755) == 0 &&
                runProgram(copy, {"-v"}, {}, NOBODY_UID).status == 0) {
                copy_path = copy;
                return;
            }
            reasons += copy + ": does not run set-user-id root for nobody\n";
            unlink(copy.c_str());
            removeMade();
        }
    }
    ~SetuidCopy() {
        if (!copy_path.empty()) unlink(copy_path.c_str());
        removeMade();
    }
    SetuidCopy(const SetuidCopy&) = delete;
    SetuidCopy& operator=(const SetuidCopy&) = delete;

    const std::string& path() const { return copy_path; }
    const std::string& why() const { return reasons; }

private:
    void removeMade() {
        if (made.empty()) return;
        nftw(
            made.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
        made.clear();
    }

    std::string copy_path;
    std::string made;
    std::string reasons;
};

// A file that /etc shows to a test: its path below /etc, text and mode.
struct EtcFile {
    std::string path;
    std::string text;
    mode_t mode;
};

// Runs `run` in a child whose /etc shows `master_text` as Quivr.cfg and the
// `more` files (an overlay in a mount namespace of the child's own, its
// upper layer in `scratch`), so that programs started from `run` read that
// master file as the system's. The files are root's; Quivr.cfg has mode
// 0644. What `run` returns comes back; false, with `why`, when no such
// namespace can be made here.
inline bool withSystemMasterFile(const ScratchDir& scratch, const std::string& master_text,
                                 const std::function<RunResult()>& run, RunResult& result,
                                 std::string& why, const std::vector<EtcFile>& more = {}) {
    static int round = 0;
    std::string upper = scratch.path("etc-upper"), work = scratch.path("etc-work-" + std::to_string(++round));
    mkdir(upper.c_str(), 0755);
    mkdir(work.c_str(), 0700);
    std::vector<EtcFile> files = more;
    files.push_back({"Quivr.cfg", master_text, 0644});
    for (const EtcFile& file : files) {
        std::string path = upper + "/" + file.path;
        size_t slash = path.rfind('/');
        mkdir(path.substr(0, slash).c_str(), 0755);
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << file.text;
        }
        chmod(path.c_str(), file.mode);
    }
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        why = "no pipe";
        return false;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        std::string options = "lowerdir=/etc,upperdir=" + upper + ",workdir=" + work;
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0)
            _exit(77);
        RunResult r = run();
        std::string packet = std::to_string(r.status) + "\n" + std::to_string(r.out.size()) + "\n" + r.out + r.err;
        const char* at = packet.data();
        size_t left = packet.size();
        while (left > 0) {
            ssize_t n = write(pipe_fds[1], at, left);
            if (n <= 0) _exit(1);
            at += n;
            left -= (size_t)n;
        }
        _exit(0);
    }
    close(pipe_fds[1]);
    std::string packet;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > 60) {
            kill(pid, SIGKILL);
            break;
        }
        struct pollfd ready = {pipe_fds[0], POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(pipe_fds[0], buffer, sizeof(buffer));
        if (n <= 0) break;
        packet.append(buffer, n);
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 77) {
        why = "no private mount namespace with an overlay on /etc here";
        return false;
    }
    size_t first = packet.find('\n');
    size_t second = first == std::string::npos ? first : packet.find('\n', first + 1);
    if (WEXITSTATUS(status) != 0 || second == std::string::npos) {
        why = "the child lost its result";
        return false;
    }
    result.status = std::stoi(packet.substr(0, first));
    size_t out_size = std::stoul(packet.substr(first + 1, second - first - 1));
    result.out = packet.substr(second + 1, out_size);
    result.err = packet.substr(second + 1 + out_size);
    return true;
}

#endif
