// A file sent by one program, relayed by a second without a file and
// received by a third, over real connections: the contents, and a sender
// that fails midway, which the relay passes on and fails with.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <thread>

#include "StreamTestSupport.h"
#include "fwork/NetFile.h"
#include "fwork/PipedNetFile.h"
#include "fwork/QvStream.h"
#include "util/QvError.h"

namespace {

// The i / 251 term keeps the bytes from repeating every 256: byte 0 is 0 but byte 256 is 1, so
// shifted or swapped blocks show up in a comparison.
std::string patterned(size_t n) {
    std::string text(n, '\0');
    for (size_t i = 0; i < n; i++) text[i] = (char)(i * 7 + i / 251);
    return text;
}

void writeTestFile(const std::string& path, const std::string& content) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the test reopens it.
    std::ofstream(path, std::ios::binary) << content;
}

std::string readTestFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads fail after `good` reads.
class FailingReads : public FileDesc {
public:
    FailingReads(int fd, int good) : FileDesc(fd), left(good) {}
    ssize_t read(void* buf, size_t len) override {
        // The old value is tested, so with `good` = 1 the first read goes through and the second
        // fails with EIO.
        if (left-- == 0) {
            errno = EIO;
            return -1;
        }
        return FileDesc::read(buf, len);
    }

private:
    int left;
};

class PipedNetFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Two separate connections, so the relay's input and output share no descriptor. Each end
        // that holds a PipedNetFile gets a stream per direction over its one descriptor, as the
        // constructor takes both.
        socketPair(SOCK_STREAM, senderEnd, relayIn);
        socketPair(SOCK_STREAM, relayOut, receiverEnd);
        senderOut.reset(new QvStream(senderEnd.get(), XDR_ENCODE));
        senderIn.reset(new QvStream(senderEnd.get(), XDR_DECODE));
        fromSender.reset(new QvStream(relayIn.get(), XDR_DECODE));
        toReceiver.reset(new QvStream(relayOut.get(), XDR_ENCODE));
        receiverIn.reset(new QvStream(receiverEnd.get(), XDR_DECODE));
        receiverOut.reset(new QvStream(receiverEnd.get(), XDR_ENCODE));
    }

    // Sends `source` and relays it on their own threads.
    void transfer(FileDesc* source) {
        // The receiver runs on the test's own thread. Sender and relay need theirs because a
        // socket buffer can fill, and a write then waits until the next program reads. `source` is
        // captured as a pointer and must outlive the join.
        sending = std::thread([this, source] {
            PipedNetFile file("source", *senderIn, *senderOut);
            try {
                file.sendFile(source);
            } catch (QvError* error) {
                // An exception leaving a thread's function would terminate the whole test program,
                // so it ends here; the receiver's result shows the failure.
                delete error;
            }
        });
        relaying = std::thread([this] {
            try {
                relayed = PipedNetFile::forwardFileToPipe(*fromSender, *toReceiver);
            } catch (QvError* error) {
                // Text and flags are copied out before the error that holds them is deleted.
                relayError = error->text().c_str();
                relayFlags = error->flags();
                delete error;
            }
        });
    }
    void TearDown() override {
        // Tests call this themselves to wait for both threads, and the framework calls it again
        // afterwards; a joined thread is no longer joinable, so the second call does nothing.
        if (sending.joinable()) sending.join();
        if (relaying.joinable()) relaying.join();
    }

    ScratchDir dir;
    // Declared before the streams, so the descriptors are destroyed after the streams that use
    // them.
    std::unique_ptr<FileDesc> senderEnd, relayIn, relayOut, receiverEnd;
    std::unique_ptr<QvStream> senderOut, senderIn, fromSender, toReceiver, receiverIn, receiverOut;
    std::thread sending, relaying;
    // Written by the relay thread, as are the two fields below; read them only after TearDown has
    // joined it.
    long long relayed = -1;
    std::string relayError;
    DebugFlags relayFlags = 0;
};

TEST_F(PipedNetFileTest, RelayedContentsArriveWhole) {
    // An empty file has no pieces at all, one byte needs padding, and PIECE_BYTES is the largest
    // piece the relay accepts. 200003 is not a multiple of four, so at least one of its pieces is
    // padded as well.
    for (size_t size : {(size_t)0, (size_t)1, (size_t)NetFile::PIECE_BYTES, (size_t)200003}) {
        SCOPED_TRACE(size);
        std::string content = patterned(size);
        writeTestFile(dir.path("in"), content);
        std::unique_ptr<FileDesc> source(FileDesc::open(dir.path("in").c_str(), O_RDONLY));
        std::unique_ptr<FileDesc> target(FileDesc::open(dir.path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        transfer(source.get());
        PipedNetFile file(dir.path("out").c_str(), *receiverIn, *receiverOut);
        long long got = -1;
        try {
            got = file.receiveFile(target.get());
        } catch (QvError* error) {
            ADD_FAILURE() << error->text().c_str();
            delete error;
        }
        // The join must come before `relayed` is read, and before the next round assigns new
        // threads, since assigning over a joinable std::thread terminates the program.
        TearDown();
        EXPECT_EQ((long long)size, got);
        EXPECT_EQ((long long)size, relayed) << relayError;
        EXPECT_TRUE(content == readTestFile(dir.path("out"))) << "contents differ";
        // The same connections serve every size, so both readers step past the finished record to
        // let the next round start at a fresh one.
        ASSERT_TRUE(receiverIn->skiprecord());
        ASSERT_TRUE(fromSender->skiprecord());
    }
}

TEST_F(PipedNetFileTest, ASenderThatFailsFailsTheRelayAndTheReceiver) {
    writeTestFile(dir.path("in"), patterned(3 * NetFile::PIECE_BYTES));
    FailingReads source(open(dir.path("in").c_str(), O_RDONLY), 1);
    std::unique_ptr<FileDesc> target(FileDesc::open(dir.path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    transfer(&source);
    PipedNetFile file(dir.path("out").c_str(), *receiverIn, *receiverOut);
    std::string received;
    try {
        file.receiveFile(target.get());
    } catch (QvError* error) {
        received = error->text().c_str();
        delete error;
    }
    TearDown();
    // This wording differs from the relay's own, checked next, so each side is seen to report the
    // failure for itself.
    EXPECT_NE(received.find("the sender could not read it"), std::string::npos) << received;
    EXPECT_NE(relayError.find("the sender could not read its file"), std::string::npos) << relayError;
    EXPECT_TRUE(relayFlags & PipedNetFile::STREAMS_INTACT) << "both streams are still in step";
    struct stat st;
    EXPECT_NE(stat(dir.path("out").c_str(), &st), 0) << "the partial file is removed";
}

}  // namespace
