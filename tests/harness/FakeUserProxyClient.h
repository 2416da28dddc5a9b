// The job-queue daemon's side of a qvuserproxy run, for tests: starts the
// real program with a process kind and a work argument over three pipes
// (its standard input, output and error), and then writes and reads the
// records of the conversation one by one, so that a test can follow each
// sequence, send a wrong record, close early or stall where it chooses.
// Every read from the proxy waits at most the client's limit. The test owns
// the client on one thread; the destructor kills a proxy still running
// (by its pid) and reaps it.
#ifndef QV_TESTS_HARNESS_FAKE_USER_PROXY_CLIENT_H
#define QV_TESTS_HARNESS_FAKE_USER_PROXY_CLIENT_H

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Element;
class Job;
class FileDesc;
class QvStream;

namespace qvharness {

class FakeUserProxyClient {
public:
    // Reads from the proxy wait at most `seconds`.
    explicit FakeUserProxyClient(int seconds = 30) : limit_seconds(seconds) {}
    ~FakeUserProxyClient();
    FakeUserProxyClient(const FakeUserProxyClient&) = delete;
    FakeUserProxyClient& operator=(const FakeUserProxyClient&) = delete;

    // Starts `program` with `args` (the process kind "-i" or "-f" and the
    // work argument "-r", "-p ...", say), as the caller, with `environment`
    // ("NAME=value") added to the test's. `run_as_uid` >= 0 runs it under
    // that uid and `run_as_gid` instead. False with errno when it could not
    // start.
    bool start(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& environment = {}, int run_as_uid = -1, int run_as_gid = -1);
    pid_t pid() const { return child; }

    // ---- daemon -> proxy (each one record, ended and flushed) ----
    bool writeCredential(const std::string& user, int uid, int gid);
    // Any element (the wrong record of the identity exchange); taken.
    bool writeElement(Element* element);
    // The file name lists of the work's bits, in the proxy's order.
    bool writeLists(const std::vector<std::vector<std::string>>& lists);
    // A bare int record (a record the proxy does not expect).
    bool writeInt(int value);
    // A file's contents as the piped file transfer sends them.
    bool sendFile(const std::string& path);
    // Closes the daemon's end of the proxy's standard input.
    void closeInput();

    // ---- proxy -> daemon (each reads one record and moves past it) ----
    // A flag record; false when none came.
    bool readFlag(int& flag);
    // An acknowledgement: the int, and the string after it when it is 0.
    bool readAcknowledgement(int& ack, std::string& text);
    // A file's contents into a new file `path`.
    bool receiveFile(const std::string& path);
    // The job record after a job flag 1: its route word and the job's
    // fast-path coding decoded into a new job (the caller's; rel_ref it).
    bool readJob(int& route_word, Job*& job);
    // Whether the proxy's output is at its end (it closed it, or ended).
    bool outputEnded();

    // Waits at most `ms` for the proxy to end: its exit code, 1000 + the
    // signal that ended it, or -1 while it still runs.
    int wait(int ms = 30000);
    bool signal(int sig);
    // Everything the proxy wrote to its standard error (complete once it
    // ended and wait() returned).
    std::string errors();

private:
    void endStreams();

    int limit_seconds;
    pid_t child = -1;
    bool reaped = false;
    int exit_code = -1;
    FileDesc* to_proxy = nullptr;    // owned
    FileDesc* from_proxy = nullptr;  // owned
    QvStream* out = nullptr;         // owned
    QvStream* in = nullptr;          // owned
    bool in_started = false;
    int errors_fd = -1;
    std::thread errors_reader;
    std::mutex errors_mtx;
    std::string errors_text;
};

}  // namespace qvharness

#endif
