// The proxy's start, its identity, its answers and its end. Every record on
// the pipes is read whole and then moved past, as the proxy writes them.
#include "UserProxyProcess.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "WmJob.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "fwork/FileDesc.h"
#include "fwork/QvNetProcess.h"
#include "fwork/QvStream.h"
#include "job/Credential.h"
#include "thread/Event.h"
#include "thread/Thread.h"
#include "util/ArgList.h"
#include "util/Dprintf.h"

namespace {

// Set on both pipe streams in spawnChild, so that both directions are coded for the same version.
const int PROXY_PROTOCOL_VERSION = 230;
const int MESSAGE_SET = 57;

string configured(const char* keyword) {
    QvCluster* cluster = QvConfig::this_cluster;
    return cluster != nullptr ? cluster->text(keyword) : string();
}

string ownHostName() {
    if (QvNetProcess::theQvNetProcess != nullptr) return QvNetProcess::theQvNetProcess->myHostName();
    // gethostname need not terminate a name it cuts short; the zeroed buffer and the length of 255
    // keep the last byte 0.
    char name[256] = "";
    gethostname(name, sizeof(name) - 1);
    return string(name);
}

}  // namespace

// In the initializer the inner `message` is the parameter, the caller's string, which the member
// refers to without copying it. It has to live until the last entry point returns; waitAndDeRef
// does not touch it.
UserProxyProcess::UserProxyProcess(QvStream* stream, const char* options, WmJob* job, string& message,
                                   int filter_code)
    : message(message), ref_lock(1, 0), filter_tx_code(filter_code), tx_stream(stream) {
    construct(options, job);
}

UserProxyProcess::UserProxyProcess(const char* options, WmJob* job, string& message)
    : message(message), ref_lock(1, 0) {
    construct(options, job);
}

void UserProxyProcess::construct(const char* options, WmJob* j) {
    // The parentheses zero the three pointers, so the destructor can delete them even when
    // spawnChild never ran.
    fvec = new FileDesc*[3]();
    job = j;
    if (job != nullptr) job->get_ref("UserProxyProcess");
    argument_line = options != nullptr ? options : "";
    my_machine = ownHostName();
    command_line = configured("BIN");
    command_line += "/qvuserproxy";
}

UserProxyProcess::~UserProxyProcess() {
    // The streams go before the descriptors they were built on. tx_stream belongs to the caller
    // and stays.
    delete stdin_stream;
    delete stdout_stream;
    for (int i = 0; i < 3; i++) delete fvec[i];
    delete[] fvec;
    delete _event;
    if (job != nullptr) job->rel_ref("UserProxyProcess");
}

// The count starts at 0: a new object belongs to nobody until its first get_ref.
int UserProxyProcess::get_ref(const char*) {
    ref_lock.p();
    int count = ++ref_count;
    ref_lock.v();
    return count;
}

int UserProxyProcess::rel_ref(const char*) {
    ref_lock.p();
    int count = --ref_count;
    ref_lock.v();
    // Tested on the local copy, outside the lock: ref_lock is itself part of the object being
    // deleted, and only the local count may be used afterwards.
    if (count == 0) delete this;
    return count;
}

void UserProxyProcess::say(int number, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The first %s of the formats used here takes a prefix, for which the callers in this class
    // pass an empty string.
    vdprintfToBuf(message, D_CATALOG | D_ALWAYS, MESSAGE_SET, number, format, args);
    va_end(args);
}

void UserProxyProcess::sayAgain(const string& text) { message += text; }

int UserProxyProcess::spawnChild() {
    ArgList args;
    if (args.add(command_line.c_str()) != 0 || args.add("-i") != 0 || args.add(argument_line.c_str()) != 0) {
        dprintfToBuf(message, D_ALWAYS,
                     "%s The Schedd on %s cannot prepare arguments necessary to spawn the user proxy child process.\n",
                     "", host());
        dprintfx(D_ALWAYS, "(MUSTER) %s: %s", __func__, message.c_str());
        return -2;
    }
    // Has to exist before open, which takes it, and is what waitAndDeRef later waits on.
    // spawnChild is for one call per object: a second would overwrite the event and both streams.
    _event = new Event();
    if (open(_event, fvec, args.argv()[0], args.argv()) < 0) {
        int error = errno;
        say(59, "%s2539-884 The Schedd on %s cannot spawn the process to call %s, errno = %d [%s].\n", "", host(),
            command_line.c_str(), error, strerror(error));
        dprintfx(D_ALWAYS, "(MUSTER) %s: %s", __func__, message.c_str());
        return -2;
    }
    // The block sizes come from QV_XDR_SEND_BLOCKSIZE and
    // QV_XDR_RECV_BLOCKSIZE (NetRecordStream).
    stdin_stream = new QvStream(fvec[0], XDR_ENCODE);
    // Named from the child's side: the daemon writes to stdin_stream and reads from stdout_stream.
    stdout_stream = new QvStream(fvec[1], XDR_DECODE);
    stdin_stream->peerVersion(PROXY_PROTOCOL_VERSION);
    stdout_stream->peerVersion(PROXY_PROTOCOL_VERSION);
    return 0;
}

void UserProxyProcess::initialize() {
    // The started program refuses to act unless both its real and its effective uid are 0
    // (becomeUser).
    if (seteuid(0) != 0) {
        childMessage("%s: Unable to SET_EFFECTIVE_ID(%d)", "UserProxyProcess::initialize", 0);
        // _exit runs no exit handlers and flushes no stdio buffers, so a forked copy does not
        // write the daemon's pending output a second time.
        _exit(-1);
    }
}

void UserProxyProcess::exec_failure() {
    childMessage("%s: Error: exec of %s process failed, errno = %d.", "UserProxyProcess::exec_failure",
                 command_line.c_str(), errno);
}

int UserProxyProcess::giveChildIdentity() {
    Credential* credential = job != nullptr ? job->credential() : nullptr;
    const char* user = credential != nullptr ? credential->userName().c_str() : "";
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Writing user %s credential to qvuserproxy child process.\n", __func__,
             user);
    stdin_stream->encode();
    Element* element = credential;
    // A missing job or credential ends in the same message as a failed write, with an empty user
    // name.
    if (credential == nullptr || !stdin_stream->route(element) || !stdin_stream->endofrecord(TRUE)) {
        say(60, "%s2539-885 The Schedd on %s cannot write the user %s credentials to the qvuserproxy child process.\n",
            "", host(), user);
        return -2;
    }
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Reading ready to read list flag from qvuserproxy process.\n", __func__);
    return childIsReady() ? 0 : -2;
}

// The record holds a flag and, when that is 0, a text. Both paths that got the flag end with
// skiprecord, so receiveAck later starts on a fresh record.
int UserProxyProcess::childIsReady() {
    stdout_stream->decode();
    int ready = 0;
    if (!stdout_stream->route(ready)) {
        say(61, "%s2539-886 The Schedd on %s cannot read the ready flag from the qvuserproxy child process.\n", "",
            host());
        return 0;
    }
    if (ready != 0) {
        stdout_stream->skiprecord();
        return 1;
    }
    // Comes before sayAgain, since say replaces the message and sayAgain appends the child's own
    // text to it.
    say(62, "%s2539-887 The qvuserproxy child process cannot continue on %s.\n", "", host());
    string text;
    if (!stdout_stream->route(text)) {
        string unread;
        dprintfToBuf(unread, D_CATALOG | D_ALWAYS, MESSAGE_SET, 63,
                     "%s2539-888 The Schedd on %s cannot read the error message from the qvuserproxy child process.\n",
                     "", host());
        text = unread;
    }
    stdout_stream->skiprecord();
    sayAgain(text);
    return 0;
}

int UserProxyProcess::receiveAck(const char* func) {
    stdout_stream->decode();
    int ack = 0;
    if (!stdout_stream->route(ack)) {
        say(64, "%s2539-889 The Schedd on %s cannot read the acknowledgement from the qvuserproxy child process.\n",
            "", host());
        return -2;
    }
    dprintfx(D_MULTICLUSTER, "%s: received ack = %d from qvuserproxy.\n", __func__, ack);
    if (ack != 0) {
        stdout_stream->skiprecord();
        // An ack of 1 gives 0 and -1 gives -1; an ack of 0 does not get here and ends in -2 with
        // the child's text.
        return ack == -1 ? -1 : 0;
    }
    if (strcmp(func, "delete") == 0)
        say(69, "%s2539-894 The qvuserproxy child process of the Schedd on %s could not delete all files.\n", "",
            host());
    else
        say(65, "%s2539-890 The qvuserproxy child process of the Schedd on %s could not copy all files.\n", "",
            host());
    string text;
    if (!stdout_stream->route(text)) {
        dprintfToBuf(text, D_CATALOG | D_ALWAYS, MESSAGE_SET, 63,
                     "%s2539-888 The Schedd on %s cannot read the error message from the qvuserproxy child process.\n",
                     "", host());
    }
    stdout_stream->skiprecord();
    sayAgain(text);
    return -2;
}

int UserProxyProcess::finalResult(int result) {
    if (result == -2) dprintfx(D_ALWAYS, "(MUSTER) %s: %s", "UserProxyProcess", message.c_str());
    return result;
}

void UserProxyProcess::childTermination() {
    // Sent before standard error is read: a child still waiting for input would otherwise hold
    // that pipe open.
    kill(SIGTERM);
    QvCluster* cluster = QvConfig::this_cluster;
    int timeout = cluster != nullptr ? cluster->integer("CLIENT_TIMEOUT") : 30;
    if (timeout <= 0) timeout = 30;
    if (fvec[2] != nullptr) reportStdErr(fvec[2], "qvuserproxy", timeout, message);
    // Taken before the thread starts, for the thread to give up. Otherwise the caller could
    // release the last reference while the thread still waits on _event.
    int count = get_ref("UserProxyProcess::childTermination");
    dprintfx(D_REFCOUNT, "%s: User proxy process reference count incremented to %d\n", __func__, count);
    int rc = Thread::start(waitAndDeRef, this, Thread::NO_CONFIG_LOCK_AT_STARTUP, "UserProxyProcess::waitAndDeRef");
    if (rc < 0) {
        dprintfx(D_ALWAYS, "Cannot start new thread to de-reference UserProxyProcess object. rc = %d.\n", rc);
        // No thread will do it, so the extra reference is given back here; the caller's own keeps
        // the object alive.
        rel_ref("UserProxyProcess::childTermination");
    }
}

void UserProxyProcess::waitAndDeRef(void* object) {
    UserProxyProcess* proxy = static_cast<UserProxyProcess*>(object);
    if (proxy->_event != nullptr) proxy->_event->wait();
    // May delete the object, so only the local count is used after it.
    int count = proxy->rel_ref("UserProxyProcess::waitAndDeRef");
    dprintfx(D_REFCOUNT, "%s: User proxy process reference count decremented to %d\n", __func__, count);
}
