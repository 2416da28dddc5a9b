// The descriptor seam: failures reported as -1 with errno, never as a
// signal, and ownership of the descriptor.
#include <fcntl.h>

#include <cerrno>
#include <string>
#include <thread>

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
