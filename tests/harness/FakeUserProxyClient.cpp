/*
 * Forks a program with its standard input, output and error on three pipes and speaks the record
 * protocol with it through one encoding and one decoding stream. A successful start must come
 * first: until then the write and read calls return false, since the streams do not exist. A
 * background thread collects standard error for as long as the client lives or until that pipe
 * ends, sharing the text with the test under a mutex. Waiting reaps the child once and remembers
 * its exit code; the destructor reaps a child that was not waited for.
 */
#include "FakeUserProxyClient.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "fwork/FileDesc.h"
#include "fwork/PipedNetFile.h"
#include "fwork/QvStream.h"
#include "fwork/Vector.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "sdo/Element.h"
#include "util/QvError.h"

extern char** environ;

namespace qvharness {

namespace {

// A pipe whose parent end is close-on-exec: 0 or -1.
int makePipe(int ends[2]) { return pipe2(ends, O_CLOEXEC); }

}  // namespace

// The order matters: the child is killed first so that its copy of the error pipe closes and the
// reader thread can finish, and the descriptor is closed only after the join because the thread
// reads from it.
FakeUserProxyClient::~FakeUserProxyClient() {
    if (child > 0 && !reaped) {
        ::kill(child, SIGKILL);
        int status;
        waitpid(child, &status, 0);
        reaped = true;
    }
    endStreams();
    if (errors_reader.joinable()) errors_reader.join();
    if (errors_fd >= 0) ::close(errors_fd);
}

// Each stream is deleted before the descriptor object it was built on. The pointers are cleared,
// so a repeated call does nothing.
void FakeUserProxyClient::endStreams() {
    delete out;
    out = nullptr;
    delete in;
    in = nullptr;
    delete to_proxy;
    to_proxy = nullptr;
    delete from_proxy;
    from_proxy = nullptr;
}

bool FakeUserProxyClient::start(const std::string& program, const std::vector<std::string>& given,
                                const std::vector<std::string>& environment, int run_as_uid, int run_as_gid) {
    std::vector<std::string> args = {program};
    args.insert(args.end(), given.begin(), given.end());
    // These pointers lead into the strings of args, which must not change until the exec. The
    // lists are built before the fork because the child may not allocate memory.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    // Copies the test's environment except the names given anew: with PATH=/x in the argument, the
    // inherited PATH is left out, so the program sees one entry for it.
    for (char** e = environ; *e; e++) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& given : environment)
            replaced = replaced || given.substr(0, given.find('=')) == name;
        if (!replaced) env_text.push_back(entry);
    }
    for (const std::string& given : environment) env_text.push_back(given);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    int input[2], output[2], errors[2];
    if (makePipe(input) != 0) return false;
    if (makePipe(output) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return false;
    }
    if (makePipe(errors) != 0) {
        for (int fd : {input[0], input[1], output[0], output[1]}) ::close(fd);
        return false;
    }
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here.
        dup2(input[0], 0);
        // The copies made by dup2 do not inherit close-on-exec, so descriptors 0 to 2 survive the
        // exec while the original pipe ends close.
        dup2(output[1], 1);
        dup2(errors[1], 2);
        if (run_as_uid >= 0) {
            // Groups and gid are changed before the uid, since after giving up root the process
            // could no longer change them. Without a gid the uid's number is used. Exit code 126
            // tells a failure here from 127, a failed exec.
            gid_t gid = (gid_t)(run_as_gid >= 0 ? run_as_gid : run_as_uid);
            if (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid((uid_t)run_as_uid) != 0) _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The closes below may change errno, which the caller needs if the fork failed. The parent
    // must give up the child's ends, or it would never see the end of the output and error pipes.
    int saved = errno;
    ::close(input[0]);
    ::close(output[1]);
    ::close(errors[1]);
    if (pid < 0) {
        for (int fd : {input[1], output[0], errors[0]}) ::close(fd);
        errno = saved;
        return false;
    }
    child = pid;
    reaped = false;
    to_proxy = new FileDesc(input[1]);
    from_proxy = new FileDesc(output[0]);
    out = new QvStream(to_proxy, XDR_ENCODE);
    in = new QvStream(from_proxy, XDR_DECODE);
    out->peerVersion(230);
    in->peerVersion(230);
    errors_fd = errors[0];
    // Drains standard error all the time, so that a talkative proxy cannot block on a full pipe
    // while the test waits for something else. The thread ends at end of file or on a read error
    // other than EINTR.
    errors_reader = std::thread([this]() {
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(errors_fd, buf, sizeof(buf));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            std::lock_guard<std::mutex> hold(errors_mtx);
            errors_text.append(buf, (size_t)n);
        }
    });
    return true;
}

bool FakeUserProxyClient::writeCredential(const std::string& user, int uid, int gid) {
    Credential* credential = Credential::allocate();
    credential->userName(string(user.c_str()));
    credential->uid(uid);
    credential->gid(gid);
    return writeElement(credential);
}

bool FakeUserProxyClient::writeElement(Element* element) {
    if (out == nullptr) return false;
    out->encode();
    // Ending the record with TRUE flushes it at once, so the proxy is not left waiting for
    // buffered bytes.
    bool ok = out->route(element) && out->endofrecord(TRUE);
    Element::discard(element);
    return ok;
}

bool FakeUserProxyClient::writeLists(const std::vector<std::vector<std::string>>& lists) {
    if (out == nullptr) return false;
    out->encode();
    // All lists go into a single record, one after the other; an empty list is still coded, as an
    // empty vector, so the later ones keep their position.
    for (const auto& names : lists) {
        Vector<string> vector;
        for (size_t i = 0; i < names.size(); i++) vector[(int)i] = string(names[i].c_str());
        if (!vector.route(*out)) return false;
    }
    return out->endofrecord(TRUE);
}

bool FakeUserProxyClient::writeInt(int value) {
    if (out == nullptr) return false;
    out->encode();
    return out->route(value) && out->endofrecord(TRUE);
}

bool FakeUserProxyClient::sendFile(const std::string& path) {
    if (out == nullptr) return false;
    FileDesc* fd = FileDesc::open(path.c_str(), O_RDONLY);
    if (fd == nullptr) return false;
    bool ok = true;
    try {
        // The transfer is given both streams, not just the outgoing one. It reports failure by
        // throwing a pointer, which is deleted here and turned into false.
        PipedNetFile file(string(path.c_str()), *in, *out);
        file.sendFile(fd);
    } catch (QvError* error) {
        delete error;
        ok = false;
    }
    delete fd;
    return ok;
}

// Closing the only write end left gives the proxy an end of file on its standard input. Later
// writes return false because the stream is gone, while reading its output still works.
void FakeUserProxyClient::closeInput() {
    delete out;
    out = nullptr;
    delete to_proxy;
    to_proxy = nullptr;
}

bool FakeUserProxyClient::readFlag(int& flag) {
    if (in == nullptr) return false;
    from_proxy->limitTo(limit_seconds);
    in->decode();
    bool ok = in->route(flag);
    // Moves on even after a failed decode, so that the next read does not start in the middle of
    // this record.
    in->skiprecord();
    return ok;
}

bool FakeUserProxyClient::readAcknowledgement(int& ack, std::string& text) {
    if (in == nullptr) return false;
    from_proxy->limitTo(limit_seconds);
    in->decode();
    text.clear();
    bool ok = in->route(ack);
    // The string is read only after a 0; with any other value the text stays empty.
    if (ok && ack == 0) {
        string received;
        ok = in->route(received);
        text = received.c_str();
    }
    in->skiprecord();
    return ok;
}

bool FakeUserProxyClient::receiveFile(const std::string& path) {
    if (in == nullptr) return false;
    from_proxy->limitTo(limit_seconds);
    FileDesc* fd = FileDesc::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd == nullptr) return false;
    bool ok = true;
    try {
        PipedNetFile file(string(path.c_str()), *in, *out);
        file.receiveFile(fd);
    } catch (QvError* error) {
        delete error;
        ok = false;
    }
    delete fd;
    in->skiprecord();
    return ok;
}

// The route word comes first in the record because decoding the job depends on it: it is set as
// the stream's flag for the fast-path decode and reset to 0 afterwards, so that later records are
// not affected. On failure the job pointer stays null and the half-decoded job is released.
bool FakeUserProxyClient::readJob(int& route_word, Job*& job) {
    job = nullptr;
    if (in == nullptr) return false;
    from_proxy->limitTo(limit_seconds);
    in->decode();
    if (!in->route(route_word)) return false;
    Job* made = Job::allocate();
    made->get_ref("FakeUserProxyClient::readJob");
    in->routeFlag(route_word);
    bool ok = made->routeFastPath(*in);
    in->routeFlag(0);
    in->skiprecord();
    if (!ok) {
        made->rel_ref("FakeUserProxyClient::readJob");
        return false;
    }
    job = made;
    return true;
}

bool FakeUserProxyClient::outputEnded() {
    if (from_proxy == nullptr) return true;
    from_proxy->limitTo(limit_seconds);
    char byte;
    // Only a read of 0 bytes means the end. A byte that does arrive is consumed and gives false,
    // so call this when no further record is expected.
    return from_proxy->read(&byte, 1) == 0;
}

// A pidfd becomes readable when the process ends, which allows a wait with a time limit without
// reaping. If none can be opened, a single non-blocking waitpid decides instead. Once the child is
// reaped, later calls return the stored code.
int FakeUserProxyClient::wait(int ms) {
    if (child <= 0) return -1;
    if (reaped) return exit_code;
    int pidfd = (int)syscall(SYS_pidfd_open, child, 0);
    if (pidfd >= 0) {
        struct pollfd ready = {pidfd, POLLIN, 0};
        int n;
        do n = poll(&ready, 1, ms);
        while (n < 0 && errno == EINTR);
        ::close(pidfd);
        if (n == 0) return -1;
    }
    int status = 0;
    if (waitpid(child, &status, pidfd >= 0 ? 0 : WNOHANG) != child) return -1;
    reaped = true;
    // An exit with 3 gives 3, and an end by SIGKILL gives 1009, so the two kinds cannot be
    // confused.
    exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    // The proxy is gone: its standard error ends once its children's copies do.
    if (errors_reader.joinable()) errors_reader.join();
    return exit_code;
}

bool FakeUserProxyClient::signal(int sig) {
    // After the reaping the system may give the pid to another process, so nothing is sent then.
    if (child <= 0 || reaped) return false;
    return ::kill(child, sig) == 0;
}

std::string FakeUserProxyClient::errors() {
    // The reader thread may be appending at this moment; the caller gets a copy made under the
    // lock.
    std::lock_guard<std::mutex> hold(errors_mtx);
    return errors_text;
}

}  // namespace qvharness
