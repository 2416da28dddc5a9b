// The file part of a TestEnv: a StoreFiles that journals every call, points
// the paths a program reads (a system file, a fixed installation path) at
// files of the test's tree, answers statfs as the test scripts it per path
// and fails a chosen call on a chosen path with an errno. What is not
// scripted goes to the files underneath: the system's, or a
// FaultInjectionFiles the test hands it (which then fails, holds or drops
// writes as it does for the stores). Any thread may call every member; one
// mutex guards the scripts. The test owns it (through its TestEnv) and keeps
// `under` alive as long.
#ifndef QV_TESTS_SUPPORT_TEST_FILES_H
#define QV_TESTS_SUPPORT_TEST_FILES_H

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "support/EnvJournal.h"
#include "thread/Env.h"
#include "util/StoreFiles.h"

class TestFiles : public StoreFiles {
public:
    // What a scripted statfs answers; the rest of the answer is 0.
    struct StatfsAnswer {
        long blockSize;
        unsigned long long freeBlocks;  // free and available alike
        unsigned long long freeInodes;
        long type;                      // f_type, e.g. 0xEF53
        int identity[2];                // f_fsid
    };

    TestFiles(EnvJournal& journal_, Env& clock_) : journal(journal_), clock(clock_) {}

    // Calls not scripted go to `files` (not owned); null: the system's.
    void setUnder(StoreFiles* files) {
        std::lock_guard<std::mutex> held(mtx);
        under = files ? files : StoreFiles::system();
    }
    // Calls naming `from` reach `to` instead; a `from` ending in '/' maps
    // every path below it.
    void mapPath(const std::string& from, const std::string& to) {
        std::lock_guard<std::mutex> held(mtx);
        paths[from] = to;
    }
    void answerStatfs(const std::string& path, const StatfsAnswer& answer) {
        std::lock_guard<std::mutex> held(mtx);
        statfsAnswers[path] = answer;
    }
    // Every `call` ("open", "read", "statfs", ...) naming `path` (for the
    // descriptor calls: a descriptor opened on it) fails with `error` from
    // now on; 0 lets it through again.
    void failCall(const std::string& call, const std::string& path, int error) {
        std::lock_guard<std::mutex> held(mtx);
        if (error == 0) failures.erase({call, path});
        else failures[{call, path}] = error;
    }

    int open(const char* path, int flags, mode_t mode) override {
        std::string asked;
        int fd = -1;
        if (!begin("open", path, asked)) return -1;
        fd = under_()->open(mapped(asked).c_str(), flags, mode);
        if (fd >= 0) {
            std::lock_guard<std::mutex> held(mtx);
            fdPaths[fd] = asked;
        }
        return fd;
    }
    int close(int fd) override {
        std::string asked;
        if (!beginFd("close", fd, asked)) return -1;
        {
            std::lock_guard<std::mutex> held(mtx);
            fdPaths.erase(fd);
        }
        return under_()->close(fd);
    }
    ssize_t read(int fd, void* data, size_t length) override {
        std::string asked;
        return beginFd("read", fd, asked) ? under_()->read(fd, data, length) : -1;
    }
    ssize_t write(int fd, const void* data, size_t length) override {
        std::string asked;
        return beginFd("write", fd, asked) ? under_()->write(fd, data, length) : -1;
    }
    ssize_t pwrite(int fd, const void* data, size_t length, off_t offset) override {
        std::string asked;
        return beginFd("pwrite", fd, asked) ? under_()->pwrite(fd, data, length, offset) : -1;
    }
    ssize_t pread(int fd, void* data, size_t length, off_t offset) override {
        std::string asked;
        return beginFd("pread", fd, asked) ? under_()->pread(fd, data, length, offset) : -1;
    }
    int fdatasync(int fd) override {
        std::string asked;
        return beginFd("fdatasync", fd, asked) ? under_()->fdatasync(fd) : -1;
    }
    int fsync(int fd) override {
        std::string asked;
        return beginFd("fsync", fd, asked) ? under_()->fsync(fd) : -1;
    }
    int ftruncate(int fd, off_t length) override {
        std::string asked;
        return beginFd("ftruncate", fd, asked) ? under_()->ftruncate(fd, length) : -1;
    }
    int fchmod(int fd, mode_t mode) override {
        std::string asked;
        return beginFd("fchmod", fd, asked) ? under_()->fchmod(fd, mode) : -1;
    }
    int rename(const char* from, const char* to) override {
        std::string asked;
        if (!begin("rename", from, asked)) return -1;
        return under_()->rename(mapped(asked).c_str(), mapped(to ? to : "").c_str());
    }
    int unlink(const char* path) override {
        std::string asked;
        return begin("unlink", path, asked) ? under_()->unlink(mapped(asked).c_str()) : -1;
    }
    int syncDirectory(const char* path) override {
        std::string asked;
        return begin("syncDirectory", path, asked) ? under_()->syncDirectory(mapped(asked).c_str()) : -1;
    }
    int stat(const char* path, struct stat* st) override {
        std::string asked;
        return begin("stat", path, asked) ? under_()->stat(mapped(asked).c_str(), st) : -1;
    }
    int lstat(const char* path, struct stat* st) override {
        std::string asked;
        return begin("lstat", path, asked) ? under_()->lstat(mapped(asked).c_str(), st) : -1;
    }
    int access(const char* path, int mode) override {
        std::string asked;
        return begin("access", path, asked) ? under_()->access(mapped(asked).c_str(), mode) : -1;
    }
    int statfs(const char* path, struct statfs* st) override {
        std::string asked;
        if (!begin("statfs", path, asked)) return -1;
        {
            std::lock_guard<std::mutex> held(mtx);
            auto found = statfsAnswers.find(asked);
            if (found != statfsAnswers.end()) {
                const StatfsAnswer& a = found->second;
                memset(st, 0, sizeof *st);
                st->f_bsize = a.blockSize;
                st->f_bfree = a.freeBlocks;
                st->f_bavail = a.freeBlocks;
                st->f_ffree = a.freeInodes;
                st->f_type = a.type;
                memcpy(&st->f_fsid, a.identity, sizeof a.identity);
                return 0;
            }
        }
        return under_()->statfs(mapped(asked).c_str(), st);
    }
    int64_t monotonicMs() override { return clock.monotonicMs(); }

private:
    StoreFiles* under_() {
        std::lock_guard<std::mutex> held(mtx);
        return under;
    }
    std::string mapped(const std::string& path) {
        std::lock_guard<std::mutex> held(mtx);
        auto exact = paths.find(path);
        if (exact != paths.end()) return exact->second;
        for (const auto& m : paths) {
            const std::string& from = m.first;
            if (!from.empty() && from.back() == '/' && path.compare(0, from.size(), from) == 0)
                return m.second + path.substr(from.size());
        }
        return path;
    }
    // Journals the call; false (errno set) when it is scripted to fail.
    bool begin(const char* call, const char* path, std::string& asked) {
        asked = path ? path : "";
        journal.record(call, asked);
        return !failing(call, asked);
    }
    bool beginFd(const char* call, int fd, std::string& asked) {
        {
            std::lock_guard<std::mutex> held(mtx);
            auto found = fdPaths.find(fd);
            asked = found != fdPaths.end() ? found->second : "fd " + std::to_string(fd);
        }
        journal.record(call, asked);
        return !failing(call, asked);
    }
    bool failing(const char* call, const std::string& path) {
        std::lock_guard<std::mutex> held(mtx);
        auto found = failures.find({call, path});
        if (found == failures.end()) return false;
        errno = found->second;
        return true;
    }

    EnvJournal& journal;
    Env& clock;
    std::mutex mtx;  // guards the members below
    StoreFiles* under = StoreFiles::system();
    std::map<std::string, std::string> paths;
    std::map<std::string, StatfsAnswer> statfsAnswers;
    std::map<std::pair<std::string, std::string>, int> failures;
    std::map<int, std::string> fdPaths;  // descriptors opened through it
};

#endif
