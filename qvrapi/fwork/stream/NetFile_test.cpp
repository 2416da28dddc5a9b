// File transfer over a real connection: contents and counts, a sender or a
// peer that fails midway, hostile counts, and the partial file's removal.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <thread>

#include "StreamTestSupport.h"
#include "fwork/NetFile.h"
#include "fwork/QvStream.h"
#include "util/QvError.h"

namespace {

std::string contentOf(const std::string& path) {
    // Read through stream buffer iterators, so whitespace and zero bytes are kept. A file that
    // cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void makeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string patterned(size_t n) {
    std::string text(n, '\0');
    // The first term alone repeats every 256 bytes; the second shifts it by one every 251, so
    // swapped or repeated pieces show up. Byte 0 is 0, while byte 256 is 1792 + 1, which leaves 1.
    for (size_t i = 0; i < n; i++) text[i] = (char)(i * 7 + i / 251);
    return text;
}

// A descriptor whose reads or writes fail after a number of calls.
class FailingFd : public FileDesc {
public:
    FailingFd(int fd, int goodReads, int goodWrites)
        : FileDesc(fd), readsLeft(goodReads), writesLeft(goodWrites) {}
    ssize_t read(void* buf, size_t len) override {
        // The count is tested before it drops: 1 lets one read through and fails the second. A
        // start of -1 is already past zero, so no call fails.
        if (readsLeft-- == 0) {
            // Set as a failing system call would set it, because the transfer code takes its error
            // from errno.
            errno = EIO;
            return -1;
        }
        return FileDesc::read(buf, len);
    }
    ssize_t write(const void* buf, size_t len) override {
        if (writesLeft-- == 0) {
            errno = ENOSPC;
            return -1;
        }
        return FileDesc::write(buf, len);
    }

private:
    int readsLeft, writesLeft;
};

class NetFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        socketPair(SOCK_STREAM, senderFd, receiverFd);
        sender.reset(new QvStream(senderFd.get(), XDR_ENCODE));
        receiver.reset(new QvStream(receiverFd.get(), XDR_DECODE));
    }

    // Sends `source` from its own thread, then a record with the int 99;
    // the error text, if the send threw, in `sendError`.
    void startSending(FileDesc* source) {
        // The sender needs its own thread: once the socket's buffer is full, it blocks until the
        // receiver reads.
        sending = std::thread([this, source] {
            NetFile file("source", source, *sender);
            try {
                sent = file.sendFile();
            } catch (QvError* error) {
                // Written on the sending thread, as are sent and sendCode, so a test must call
                // finishSending before it looks at them.
                sendError = error->text().c_str();
                sendCode = error->code();
                delete error;
            }
            // Sent after a failed transfer too, so that the receiver can show the stream is still
            // in step.
            int marker = 99;
            sender->route(marker);
            sender->endofrecord(TRUE);
        });
    }
    void finishSending() {
        // The check allows a second call, as when a test has joined and TearDown follows.
        if (sending.joinable()) sending.join();
    }
    // Covers tests that an ASSERT leaves early; destroying a thread that is still joinable would
    // terminate the program.
    void TearDown() override { finishSending(); }

    // After the transfer's record, the stream reads on where it should.
    void expectNextRecordReadable() {
        // The transfer stops inside its record, so this first skip passes the rest of it and opens
        // the marker's record.
        ASSERT_TRUE(receiver->skiprecord());
        int marker = 0;
        ASSERT_TRUE(receiver->route(marker));
        EXPECT_EQ(99, marker);
        // Leaves the stream ready for another transfer, which the test over several sizes relies
        // on.
        ASSERT_TRUE(receiver->skiprecord());
    }

    ScratchDir dir;
    // Declared before the streams that use them: members are destroyed in reverse order, so the
    // streams go first.
    std::unique_ptr<FileDesc> senderFd, receiverFd;
    std::unique_ptr<QvStream> sender, receiver;
    std::thread sending;
    long long sent = -1;
    std::string sendError;
    int sendCode = 0;
};

TEST_F(NetFileTest, ContentsAndCountArrive) {
    // Size 0 sends no piece at all, and PIECE_BYTES fills exactly one. 200003 is not a multiple of
    // four, so at least one piece needs padding.
    for (size_t size : {(size_t)0, (size_t)1, (size_t)NetFile::PIECE_BYTES, (size_t)200003}) {
        SCOPED_TRACE(size);
        std::string content = patterned(size);
        makeFile(dir.path("in"), content);
        std::unique_ptr<FileDesc> source(FileDesc::open(dir.path("in").c_str(), O_RDONLY));
        std::unique_ptr<FileDesc> target(
            FileDesc::open(dir.path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        startSending(source.get());
        NetFile file(dir.path("out").c_str(), target.get(), *receiver);
        EXPECT_EQ((long long)size, file.receive());
        EXPECT_EQ((long long)size, file.bytes());
        finishSending();
        EXPECT_EQ((long long)size, sent);
        // Compared as a bool so that a mismatch does not print the whole contents.
        EXPECT_TRUE(content == contentOf(dir.path("out"))) << "contents differ";
        expectNextRecordReadable();
    }
}

TEST_F(NetFileTest, SenderThatCannotReadEndsTheTransfer) {
    makeFile(dir.path("in"), patterned(3 * NetFile::PIECE_BYTES));
    // The file holds three pieces' worth and only the first read succeeds, so the failure comes
    // midway through the transfer.
    FailingFd source(open(dir.path("in").c_str(), O_RDONLY), 1, -1);
    std::unique_ptr<FileDesc> target(
        FileDesc::open(dir.path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    startSending(&source);
    NetFile file(dir.path("out").c_str(), target.get(), *receiver);
    QvError* caught = nullptr;
    try {
        // Called directly, not through receive, so that the error's text can be examined.
        file.receiveFile();
    } catch (QvError* error) {
        caught = error;
    }
    ASSERT_NE(nullptr, caught);
    EXPECT_NE(std::string::npos, std::string(caught->text().c_str()).find("out"));
    delete caught;
    finishSending();
    EXPECT_EQ(EIO, sendCode);
    EXPECT_NE(std::string::npos, sendError.find("source"));
    EXPECT_FALSE(exists(dir.path("out"))) << "the partial file is removed";
    expectNextRecordReadable();
}

TEST_F(NetFileTest, FullDiskRemovesThePartialFile) {
    makeFile(dir.path("in"), patterned(3 * NetFile::PIECE_BYTES));
    std::unique_ptr<FileDesc> source(FileDesc::open(dir.path("in").c_str(), O_RDONLY));
    // The first write succeeds, so there is partial content to remove when the second one fails.
    FailingFd target(open(dir.path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), -1, 1);
    startSending(source.get());
    NetFile file(dir.path("out").c_str(), &target, *receiver);
    // Cleared so that the ENOSPC checked below can only come from this call.
    errno = 0;
    EXPECT_EQ(-1, file.receive());
    EXPECT_EQ(ENOSPC, errno);
    EXPECT_FALSE(exists(dir.path("out")));
    // The sender is not joined first: it may still be blocked on the remaining pieces, and the
    // skip in here is what reads them away.
    expectNextRecordReadable();
}

// Broken or hostile transfers, written raw by a peer that then goes away.
TEST(NetFileWireTest, BadTransfersFailAndRemoveTheFile) {
    struct Case {
        const char* what;
        Bytes body;
    };
    // Each body starts with the count as two words, high then low: {0, 8} is 8, and two words of
    // 0xFFFFFFFF are -1. In the third case the count is 2 to the power 62, so only the piece limit
    // can refuse the piece.
    const Case cases[] = {
        {"peer gone inside a piece", words({0, 1000, 1000}) + Bytes(10, 'x')},
        {"negative count", words({0xFFFFFFFF, 0xFFFFFFFF, 0})},
        {"piece over the limit", words({0x40000000, 0, NetFile::PIECE_BYTES + 1})},
        {"piece beyond the count", words({0, 2, 4, 0x41414141, 0})},
        {"end before the count", words({0, 8, 4, 0x41414141, 0})},
        {"sender failed", words({0, 8, 4, 0x41414141, 0xFFFFFFFF})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::unique_ptr<FileDesc> peer, mine;
        socketPair(SOCK_STREAM, peer, mine);
        // The mark has the top bit set for a last fragment and the body's size below it: the first
        // case has 12 + 10 = 22 bytes, giving 0x80000016.
        writeAll(peer->fd(), words({0x80000000u | (unsigned)c.body.size()}) + c.body);
        // With the peer closed, a read past the sent bytes ends at once instead of waiting.
        peer.reset();
        std::unique_ptr<FileDesc> target(
            FileDesc::open(dir.path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        QvStream in(mine.get(), XDR_DECODE);
        NetFile file(dir.path("out").c_str(), target.get(), in);
        EXPECT_EQ(-1, file.receive());
        EXPECT_FALSE(exists(dir.path("out")));
    }
}

TEST(NetFileWireTest, SendingOnlyRegularFiles) {
    std::unique_ptr<FileDesc> a, b, readEnd, writeEnd;
    socketPair(SOCK_STREAM, a, b);
    pipePair(readEnd, writeEnd);
    QvStream out(a.get(), XDR_ENCODE);
    // A pipe passes fstat but is not a regular file, so it is refused on its type.
    NetFile fromPipe("pipe", readEnd.get(), out);
    EXPECT_EQ(-1, fromPipe.send());
    NetFile fromNothing("nothing", nullptr, out);
    EXPECT_EQ(-1, fromNothing.send());
    EXPECT_EQ(Bytes(), drain(b->fd(), 20)) << "nothing went on the wire";
}

}  // namespace
