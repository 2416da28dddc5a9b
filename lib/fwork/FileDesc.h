// One open file descriptor (file, pipe end or socket) behind a small seam, so
// that streams and file transfers can be given a descriptor that fails on
// purpose in tests. A FileDesc owns its descriptor and closes it when deleted;
// whoever made the FileDesc deletes it. One thread uses a FileDesc at a time.
// A controlled thread gives the global control lock up while it waits in
// read, write, send, sendto or recvfrom, so a slow peer never stalls the
// other controlled threads; on a stream socket, bytes that have already
// arrived, or that fit in the send buffer at once, are read or sent without
// giving it up (up to a bound, after which it is given up once). With a
// deadline set, read and write (and send) wait no longer than it, so a peer
// that stops mid-record cannot keep its reader, and whatever lock the reader
// holds, for ever.
#ifndef QV_FWORK_FILE_DESC_H
#define QV_FWORK_FILE_DESC_H

#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>

class FileDesc {
public:
    // Takes `fd` over (-1 makes a closed FileDesc).
    explicit FileDesc(int fd);
    virtual ~FileDesc();
    FileDesc(const FileDesc&) = delete;
    FileDesc& operator=(const FileDesc&) = delete;

    // open(2) with close-on-exec added, so that children started later do not
    // inherit the descriptor by accident. Null with errno set on failure.
    static FileDesc* open(const char* path, int flags, int mode = 0);
    // A pipe: ends[0] reads, ends[1] writes (both close-on-exec). 0, or -1
    // with errno set and both ends null.
    static int pipe(FileDesc* ends[2]);

    int fd() const { return descriptor; }
    // Whether the descriptor is a socket, and of which type (SOCK_STREAM,
    // SOCK_DGRAM); 0 for anything else.
    bool isSocket() const { return socketType != 0; }
    int getSocketType() const { return socketType; }

    // One read; interrupted calls are restarted. Bytes read, 0 at the end,
    // -1 on failure.
    virtual ssize_t read(void* buf, size_t len);
    // Writes all `len` bytes (partial writes are continued); `len` or -1. On
    // a socket a closed peer gives -1 (EPIPE) rather than a SIGPIPE.
    virtual ssize_t write(const void* buf, size_t len);
    // send(2) of all `len` bytes, SIGPIPE suppressed; `len` or -1.
    virtual ssize_t send(const void* buf, size_t len, int flags);
    // One datagram; a null address sends on a connected socket.
    virtual ssize_t sendto(const void* buf, size_t len, int flags, const struct sockaddr* to,
                           socklen_t tolen);
    // One datagram; the sender's address into `from` when given.
    virtual ssize_t recvfrom(void* buf, size_t len, int flags, struct sockaddr* from,
                             socklen_t* fromlen);
    // Every later read, write and send waits until `deadline` (monotonic
    // clock, see thread/MonotonicTime.h) at most, then fails with ETIMEDOUT.
    // A transfer that has begun ends at the deadline too, half done.
    void setDeadline(const timespec& deadline);
    // setDeadline `seconds` from now; 0 or less waits without end again.
    void limitTo(int seconds);
    // Waits without end again.
    void clearDeadline() { has_deadline = false; }
    // While `fd` polls readable, every wait for this descriptor fails at
    // once with ECONNABORTED (what has already arrived is still read); -1
    // ends that. A receiver uses it to give up a peer that keeps it waiting
    // while another thread needs a lock it holds.
    void abandonWhenReadable(int fd) {
        abandon_fd = fd;
        abandoned_wait = false;
    }
    // Whether a wait failed so since abandonWhenReadable was last called.
    bool abandoned() const { return abandoned_wait; }

    // Single-threaded processes: `callback(argument)` once, from the loop
    // (SingleThread::dispatcher), when the descriptor is readable or hung
    // up; with `now`, at the loop's next pass without waiting (the bytes
    // are in a stream's buffer already). Closing the descriptor drops a
    // watch not yet run.
    void register_fd(void (*callback)(void*), void* argument, bool now = false);

    // One message on a Unix stream socket: at most `length` data bytes into
    // `data` (`length` is then the bytes read) and the descriptor passed
    // with it (SCM_RIGHTS), close-on-exec and the caller's; the deadline
    // bounds the wait. -1 with errno: EBADMSG when the message did not
    // carry exactly one descriptor in SOL_SOCKET/SCM_RIGHTS control data,
    // or its control data was cut (every descriptor it brought is closed;
    // the data bytes are still given), ECONNRESET when the peer closed
    // before a message, the call's errno otherwise.
    int receiveDescriptor(void* data, size_t& length);
    // The process, user and group ids of the peer of a connected Unix
    // socket, as the kernel recorded them at connect (SO_PEERCRED). 0, or
    // -1 with errno.
    int peerIds(pid_t* pid, uid_t* uid, gid_t* gid) const;

    off_t lseek(off_t offset, int whence);
    // Flushes the file to the disk (fsync). 0 or -1.
    int sync();
    // Closes the descriptor; -1 when it was not open.
    int close();
    // Gives the descriptor up without closing it (another FileDesc takes it
    // over); -1 when none was open.
    int release();

protected:
    // Waits until the descriptor is ready for `events` or the deadline has
    // passed: true when ready (or, unless `always` asks for a poll anyway,
    // when no deadline is set), false with errno ETIMEDOUT or the poll's
    // error.
    bool waitReady(short events, bool always = false);

private:

    int descriptor;
    int socketType;
    bool watched = false;
    bool has_deadline = false;
    int abandon_fd = -1;
    bool abandoned_wait = false;
    timespec deadline_at = {0, 0};
    // Stream bytes read or sent keeping the control lock since this thread
    // last gave it up here: past a bound it gives it up anyway, so a peer
    // that keeps the socket full cannot hold the other controlled threads up
    // for a whole long transfer.
    size_t keptControlBytes = 0;
};

#endif
