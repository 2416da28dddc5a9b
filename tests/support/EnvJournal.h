// The journal of a TestEnv: every call made through it, in order, as a kind
// ("spawn", "signal", "reap", "sleep", "open", "statfs", ...) and what it was
// about (a path, "<pid> <signal>", ...). A test waits for calls instead of
// sleeping. One mutex guards it; any thread may call every member.
#ifndef QV_TESTS_SUPPORT_ENV_JOURNAL_H
#define QV_TESTS_SUPPORT_ENV_JOURNAL_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

struct EnvCall {
    std::string kind;
    std::string what;
};

class EnvJournal {
public:
    void record(const std::string& kind, const std::string& what) {
        {
            std::lock_guard<std::mutex> held(mtx);
            entries.push_back(EnvCall{kind, what});
        }
        grown.notify_all();
    }

    std::vector<EnvCall> calls() {
        std::lock_guard<std::mutex> held(mtx);
        return entries;
    }
    // The calls of one kind so far.
    int count(const std::string& kind) {
        std::lock_guard<std::mutex> held(mtx);
        return countLocked(kind);
    }
    // What the calls of one kind were about, in order.
    std::vector<std::string> whats(const std::string& kind) {
        std::lock_guard<std::mutex> held(mtx);
        std::vector<std::string> found;
        for (const EnvCall& c : entries)
            if (c.kind == kind) found.push_back(c.what);
        return found;
    }
    // True once `n` calls of `kind` have been made; false when `ms` passed
    // first.
    bool waitForCalls(const std::string& kind, int n, int ms) {
        std::unique_lock<std::mutex> held(mtx);
        return grown.wait_for(held, std::chrono::milliseconds(ms),
                              [&] { return countLocked(kind) >= n; });
    }
    // Every call, one a line ("spawn /bin/true"), for a failure's message.
    std::string text() {
        std::lock_guard<std::mutex> held(mtx);
        std::string all;
        for (const EnvCall& c : entries) all += c.kind + " " + c.what + "\n";
        return all;
    }

private:
    int countLocked(const std::string& kind) {
        int n = 0;
        for (const EnvCall& c : entries)
            if (c.kind == kind) ++n;
        return n;
    }

    std::mutex mtx;
    std::condition_variable grown;
    std::vector<EnvCall> entries;
};

#endif
