// Helpers of the process tests: the probe program's path, bounded reads of
// a child's pipe, a bounded wait that runs the signal dispatcher when the
// process has no signal thread, and test users made with useradd (root only).
#ifndef QV_QVRAPI_PROCESS_TEST_SUPPORT_H
#define QV_QVRAPI_PROCESS_TEST_SUPPORT_H

#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fwork/FileDesc.h"
#include "thread/Event.h"
#include "thread/SignalEvents.h"
#include "thread/SignalThread.h"

inline const char* probePath() { return QV_PROCESS_PROBE; }

// Everything the descriptor gives until end of file, or what came within `ms`.
inline std::string readAll(int fd, int ms = 10000) {
    std::string text;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    for (;;) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
        if (left <= 0) break;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) continue;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}
inline std::string readAll(FileDesc* fd, int ms = 10000) { return readAll(fd->fd(), ms); }

// Waits until `done` holds or `ms` pass. Without a signal thread, SIGCHLD is
// only noted when it arrives; the wait then plays the dispatcher.
inline bool pumpUntil(const std::function<bool()>& done, int ms = 10000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        if (SignalThread::running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        struct pollfd p = {SignalEvents::descriptor(), POLLIN, 0};
        poll(&p, 1, 10);
        SignalEvents::dispatch();
    }
    return true;
}

inline bool posted(Event& e, int ms = 10000) {
    return pumpUntil([&] { return e.isPosted() != 0; }, ms);
}

// Splits the probe's "args" output (each argument ends with a zero byte).
inline std::vector<std::string> splitArgs(const std::string& out) {
    std::vector<std::string> words;
    size_t start = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] != '\0') continue;
        words.push_back(out.substr(start, i - start));
        start = i + 1;
    }
    return words;
}

// Two users with a supplementary group each, made for one test program and
// removed after it. Needs root; `made` tells whether they exist.
class TestUsers {
public:
    struct User {
        std::string name;
        std::string group;  // the supplementary group
        uid_t uid = 0;
        gid_t gid = 0;
        gid_t extra_gid = 0;
    };

    static bool root() { return getuid() == 0 && geteuid() == 0; }

    void create() {
        if (!root()) return;
        for (int i = 0; i < 2; ++i) {
            User u;
            std::string tag = std::to_string(getpid()) + static_cast<char>('a' + i);
            u.name = "qvp" + tag;
            u.group = "qvg" + tag;
            // useradd waits for no one: a busy password file is retried.
            if (!run("groupadd " + u.group) || !run("useradd -M -U -s /bin/false -G " + u.group + " " + u.name)) {
                remove();
                return;
            }
            users.push_back(u);
            struct passwd* pw = getpwnam(u.name.c_str());
            if (!pw) {
                remove();
                return;
            }
            users.back().uid = pw->pw_uid;
            users.back().gid = pw->pw_gid;
            users.back().extra_gid = groupId(u.group);
        }
        made = true;
    }

    void remove() {
        for (const User& u : users) {
            // -f: a child of the user's that is still being reaped must not
            // keep the account behind.
            run("userdel -f " + u.name);
            run("groupdel " + u.group);
        }
        users.clear();
        made = false;
    }

    // The groups the user is in, sorted, as the probe prints them.
    static std::string groupList(const User& u) {
        gid_t a = u.gid < u.extra_gid ? u.gid : u.extra_gid;
        gid_t b = u.gid < u.extra_gid ? u.extra_gid : u.gid;
        return std::to_string(a) + "," + std::to_string(b);
    }

    bool made = false;
    std::vector<User> users;

private:
    static bool run(const std::string& command) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (system((command + " >/dev/null 2>&1").c_str()) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    static gid_t groupId(const std::string& group) {
        struct group* g = getgrnam(group.c_str());
        return g ? g->gr_gid : 0;
    }
};

#endif
