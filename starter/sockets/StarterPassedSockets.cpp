// The descriptor-passing socket: the start daemon hands the step's
// starter open connections (the spawn command's, the parallel task
// managers', an sshd request), each after a one-word command.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "JobMgr.h"
#include "Starter.h"
#include "config/AdminIdentity.h"
#include "fwork/AllCommands.h"
#include "fwork/FileDesc.h"
#include "fwork/InboundLimits.h"
#include "fwork/QvSocket.h"
#include "thread/ConfigHoldsGivenUp.h"
#include "util/Dprintf.h"

namespace {

// Takes open descriptors from other processes over a unix socket named after the starter's pid,
// one per connection, and gives them to the job manager. enableBaseUnixSocket opens the listener
// and registers baseUnixSocketReady, which passes each event to startBaseUnixConnection. That
// accepts, checks the peer's uid, reads one int under a deadline and, if passedCommand knows it,
// lets receiveOpenSocket take the descriptor. The callback is then registered again, or the socket
// reopened if the listener is gone.
bool passedCommand(int cmd) {
    return cmd == PassOpenSocketCmd || cmd == SpawnParallelTaskManagerCmd || cmd == SpawnMpichParallelTaskCmd ||
           cmd == SpawnSSHDCmd;
}

// Only root and the administrator (the start daemon) may pass a
// descriptor: any local process can connect to the socket.
bool trustedPeer(const FileDesc& connection, uid_t* uid) {
    *uid = (uid_t)-1;
    if (connection.peerIds(nullptr, uid, nullptr) != 0) return false;
    // A negative VarrowUid must match nobody: cast to uid_t, -1 would become 4294967295 and equal
    // a peer id of that value.
    return *uid == 0 || (VarrowUid >= 0 && *uid == (uid_t)VarrowUid);
}

// Exactly `length` bytes, or false (the peer closed, failed or the
// deadline passed).
bool readExactly(FileDesc& connection, void* buffer, size_t length) {
    char* at = static_cast<char*>(buffer);
    while (length > 0) {
        ssize_t n = connection.read(at, length);
        if (n <= 0) return false;
        // A read may return less than was asked: a 4-byte command arriving as 1 and then 3 bytes
        // takes length from 4 to 3 to 0.
        at += n;
        length -= (size_t)n;
    }
    return true;
}

}  // namespace

// Returns 0 with the callback registered, or 1 with the reason in msg. It is called again when the
// listener has been lost, and keeps a listener that is still open.
int Starter::enableBaseUnixSocket(string& msg) {
    string path = configuredCommDirectory() + "/." + string((long long)getpid()) + "_pos_sun";
    base_listen_info.setOwner(geteuid(), getegid());
    base_listen_info.setPath(path.c_str());
    if (base_listen_info.listeningSocket() == nullptr) base_listen_info.openSocket(SOCK_STREAM);
    QvSocket* socket = base_listen_info.listeningSocket();
    if (socket == nullptr) {
        // Saved first, since building the message may change errno.
        int err = errno;
        dprintfToBuf(msg, D_CATALOG | D_NOHEADER | D_ALWAYS, 1, 22,
                     "%s: Cannot establish unix domain listen socket for path, %s. errno=%d [%s]\n",
                     dprintf_command(), path.c_str(), err, strerror(err));
        return 1;
    }
    socket->fileDesc()->register_fd(baseUnixSocketReady, &base_listen_info);
    return 0;
}

void Starter::baseUnixSocketReady(void* info) {
    if (theStarter != nullptr) theStarter->startBaseUnixConnection(static_cast<UnixListenInfo*>(info));
}

void Starter::startBaseUnixConnection(UnixListenInfo* info) {
    const char* path = info->path().c_str();
    QvSocket* listener = info->listeningSocket();
    QvSocket* accepted = nullptr;
    if (listener != nullptr) {
        ConfigHoldsGivenUp given("void Starter::startBaseUnixConnection(UnixListenInfo*)");
        accepted = listener->accept(nullptr, nullptr);
    }
    if (accepted == nullptr) {
        // With no listener accept was not called, and errno would be left from something else.
        int err = listener != nullptr ? errno : EBADF;
        dprintfx(D_ALWAYS, "%s Accept on unix domain socket for path, %s, failed. errno=%d [%s]\n",
                 step_id.c_str(), path, err, strerror(err));
        info->close();
    } else {
        FileDesc& connection = *accepted->fileDesc();
        uid_t uid;
        if (!trustedPeer(connection, &uid)) {
            dprintfx(D_ALWAYS, "%s Connection on unix domain socket for path, %s, from uid %d refused.\n",
                     step_id.c_str(), path, (int)uid);
        } else {
            // A peer that stalls must not hold the starter's only thread.
            connection.limitTo(InboundLimits::current().first_header_seconds);
            int cmd = 0;
            if (!readExactly(connection, &cmd, sizeof(cmd)))
                dprintfx(D_ALWAYS, "%s Unable to read command from unix domain socket for path, %s.\n",
                         step_id.c_str(), path);
            else if (!passedCommand(cmd))
                dprintfx(D_ALWAYS, "%s Invalid command (%d) read from unix domain socket for path, %s.\n",
                         step_id.c_str(), cmd, path);
            else
                receiveOpenSocket(connection, cmd);
        }
        // Ends the connection on every outcome. A descriptor received over it is separate and
        // stays open for the job manager.
        delete accepted;
    }
    if (info->listeningSocket() != nullptr) {
        info->listeningSocket()->fileDesc()->register_fd(baseUnixSocketReady, info);
        return;
    }
    string msg;
    if (enableBaseUnixSocket(msg) != 0)
        dprintfx(D_ALWAYS, "%s Unable to reestablished a unix domain socket for path, %s.\n", step_id.c_str(),
                 info->path().c_str());
}

void Starter::receiveOpenSocket(FileDesc& connection, int cmd) {
    if (cmd == SpawnParallelTaskManagerCmd)
        dprintfx(D_ALWAYS, "%s Received SpawnParallelTaskManagerCmd command.\n", step_id.c_str());
    else
        dprintfx(D_ALWAYS, "%s Received PassOpenSocket command.\n", step_id.c_str());
    unsigned char data[32];
    // The filler is nonzero, so bytes the peer did not send cannot pass for the two zeros checked
    // below.
    memset(data, 'a', sizeof(data));
    size_t length = sizeof(data);
    // length goes in as the buffer's size and comes back as the number of bytes received. The
    // deadline set before the command was read still applies here.
    int fd = connection.receiveDescriptor(data, length);
    if (fd < 0 && errno == ETIMEDOUT) {
        dprintfx(D_ALWAYS, "%s Unable to read command from unix domain socket for path, %s.\n", step_id.c_str(),
                 base_listen_info.path().c_str());
        return;
    }
    // EBADMSG is let through, so that a message with the wrong number of descriptors is reported
    // as invalid check data below.
    if (fd < 0 && errno != EBADMSG) {
        int err = errno;
        dprintfx(D_ALWAYS, "%s receiveOpenSocket: Can't receive open fd. errno = %d [%s]\n", step_id.c_str(), err,
                 strerror(err));
        return;
    }
    // Check data first; a message without exactly one descriptor is as bad.
    if (length < 2 || data[0] != 0 || data[1] != 0 || fd < 0) {
        dprintfx(D_ALWAYS, "%s receiveOpenSocket: error receiveing fd. Check data is invalid.\n", step_id.c_str());
        // A good descriptor can come with bad data, and it would stay open in the starter if it
        // were not closed here.
        if (fd >= 0) close(fd);
        return;
    }
    dprintfx(D_JOB, "%s receiveOpenSocket: Received fd %d\n", step_id.c_str(), fd);
    if (job_mgr == nullptr) {
        close(fd);
        return;
    }
    // From here the descriptor is the job manager's to close. Only runSlaveTask gets the command,
    // as it serves the three other kinds.
    if (cmd == SpawnSSHDCmd) job_mgr->runSSHD(fd);
    else job_mgr->runSlaveTask(fd, cmd);
}
