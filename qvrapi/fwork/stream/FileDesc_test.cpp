// The descriptor seam: failures reported as -1 with errno, never as a
// signal, and ownership of the descriptor.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "thread/MonotonicTime.h"

#include "StreamTestSupport.h"

namespace {

TEST(FileDescTest, OpenFailureAndCloseOnExec) {
    ScratchDir dir;
    errno = 0;
    EXPECT_EQ(nullptr, FileDesc::open(dir.path("missing").c_str(), O_RDONLY));
    EXPECT_EQ(ENOENT, errno);

    std::unique_ptr<FileDesc> file(
        FileDesc::open(dir.path("data").c_str(), O_RDWR | O_CREAT, 0600));
    ASSERT_NE(nullptr, file);
    EXPECT_TRUE(fcntl(file->fd(), F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(file->isSocket());
    EXPECT_EQ(5, file->write("hello", 5));
    EXPECT_EQ(0, file->sync());
    EXPECT_EQ(0, file->lseek(0, SEEK_SET));
    char buf[8] = {0};
    EXPECT_EQ(5, file->read(buf, sizeof(buf)));
    EXPECT_STREQ("hello", buf);
    EXPECT_EQ(0, file->read(buf, sizeof(buf))) << "end of file";

    int fd = file->fd();
    EXPECT_EQ(0, file->close());
    EXPECT_EQ(-1, file->fd());
    EXPECT_EQ(-1, file->close());
    EXPECT_EQ(-1, fcntl(fd, F_GETFD)) << "the descriptor is gone";
}

TEST(FileDescTest, ClosedPeerIsAnErrorNotASignal) {
    std::unique_ptr<FileDesc> a, b;
    socketPair(SOCK_STREAM, a, b);
    EXPECT_TRUE(a->isSocket());
    EXPECT_EQ(SOCK_STREAM, a->getSocketType());
    b.reset();
    errno = 0;
    EXPECT_EQ(-1, a->write("x", 1));
    EXPECT_EQ(EPIPE, errno);
    EXPECT_EQ(-1, a->send("x", 1, 0));
}

// A send larger than the socket buffers goes partly at once and the rest as
// room comes; the reader finds some bytes there and waits for others. All
// arrive, in order, then the end.
TEST(FileDescTest, StreamSocketBytesArriveWholeWhetherTheyWaitOrNot) {
    std::unique_ptr<FileDesc> a, b;
    socketPair(SOCK_STREAM, a, b);
    std::string sent(4 << 20, '\0');
    for (size_t i = 0; i < sent.size(); i++) sent[i] = (char)(i * 131 + i / 4093);
    std::string got;
    std::thread reader([&] {
        char buf[65536];
        for (;;) {
            ssize_t n = b->read(buf, sizeof(buf));
            if (n <= 0) break;
            got.append(buf, (size_t)n);
        }
    });
    EXPECT_EQ((ssize_t)sent.size(), a->send(sent.data(), sent.size(), 0));
    EXPECT_EQ(0, a->send("", 0, 0));
    EXPECT_EQ(3, a->write("end", 3));
    a.reset();
    reader.join();
    EXPECT_EQ(sent + "end", got);
}

// Sends `data` with `count` descriptors (the write ends of new pipes whose
// read ends go to `kept`) on `fd`; nothing but the data when `count` is 0.
void sendWithDescriptors(int fd, const std::string& data, int count, std::vector<int>& kept) {
    std::vector<int> passed;
    for (int i = 0; i < count; i++) {
        int ends[2];
        ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
        kept.push_back(ends[0]);
        passed.push_back(ends[1]);
    }
    std::string bytes = data;
    struct iovec io = {&bytes[0], bytes.size()};
    alignas(struct cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    struct msghdr msg = {};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    if (count > 0) {
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(count * sizeof(int));
        struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(count * sizeof(int));
        memcpy(CMSG_DATA(c), passed.data(), count * sizeof(int));
    }
    ASSERT_EQ((ssize_t)bytes.size(), sendmsg(fd, &msg, 0));
    for (int end : passed) close(end);
}

// Whether every write end of the pipes was closed in this process: their
// read ends then see the end of file at once.
bool allClosed(const std::vector<int>& readEnds) {
    for (int end : readEnds) {
        if (fcntl(end, F_SETFL, O_NONBLOCK) != 0) return false;
        char c;
        ssize_t n;
        while ((n = read(end, &c, 1)) > 0) {
        }
        if (n != 0) return false;  // EAGAIN: a write end is still open
    }
    return true;
}

TEST(FileDescTest, ReceivesExactlyOnePassedDescriptorAndClosesTheRest) {
    struct Row {
        int count;
        int error;  // 0: received
    } rows[] = {{1, 0}, {0, EBADMSG}, {2, EBADMSG}, {4, EBADMSG}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.count);
        std::unique_ptr<FileDesc> a, b;
        socketPair(SOCK_STREAM, a, b);
        std::vector<int> kept;
        sendWithDescriptors(a->fd(), std::string("\0\0xy", 4), row.count, kept);
        char data[32];
        size_t length = sizeof(data);
        errno = 0;
        int fd = b->receiveDescriptor(data, length);
        EXPECT_EQ(4u, length) << "the data bytes are given either way";
        if (row.error == 0) {
            ASSERT_GE(fd, 0);
            EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
            EXPECT_EQ(1, write(fd, "z", 1)) << "the sender's pipe";
            close(fd);
        } else {
            EXPECT_EQ(-1, fd);
            EXPECT_EQ(row.error, errno);
        }
        EXPECT_TRUE(allClosed(kept)) << "nothing stays open in the receiver";
        for (int end : kept) close(end);
    }

    std::unique_ptr<FileDesc> a, b;
    socketPair(SOCK_STREAM, a, b);
    pid_t pid = -1;
    uid_t uid = 1;
    gid_t gid = 1;
    ASSERT_EQ(0, b->peerIds(&pid, &uid, &gid));
    EXPECT_EQ(getpid(), pid);
    EXPECT_EQ(geteuid(), uid);
    EXPECT_EQ(getegid(), gid);
    char data[32];
    size_t length = sizeof(data);
    b->setDeadline(monotonicNow());
    errno = 0;
    EXPECT_EQ(-1, b->receiveDescriptor(data, length));
    EXPECT_EQ(ETIMEDOUT, errno) << "a silent peer is given up at the deadline";
    b->clearDeadline();
    a.reset();
    EXPECT_EQ(-1, b->receiveDescriptor(data, length));
    EXPECT_EQ(ECONNRESET, errno);
}

TEST(FileDescTest, PipeEnds) {
    std::unique_ptr<FileDesc> readEnd, writeEnd;
    pipePair(readEnd, writeEnd);
    EXPECT_TRUE(fcntl(readEnd->fd(), F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(3, writeEnd->write("abc", 3));
    writeEnd.reset();  // deleting closes the write end
    char buf[4] = {0};
    EXPECT_EQ(3, readEnd->read(buf, sizeof(buf)));
    EXPECT_EQ(0, readEnd->read(buf, sizeof(buf)));
}

}  // namespace
