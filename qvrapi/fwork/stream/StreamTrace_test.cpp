// The record framing traces under D_STREAM, and their place around
// the I/O: endofrecord logs after the record went, skiprecord before it
// reads.
#include "support/CapturePrinter.h"
#include "StreamTestSupport.h"
#include "fwork/QvStream.h"
#include "util/Printer.h"

namespace {

using TraceCapture = CapturePrinter;

// Notes how many traces were out whenever the stream touches its
// descriptor.
class WatchedFd : public FileDesc {
public:
    WatchedFd(int fd, TraceCapture* capture) : FileDesc(fd), capture(capture) {}
    ssize_t read(void* buf, size_t len) override {
        // The count is taken before the real call, so it shows which traces came ahead of this
        // I/O.
        tracesAtRead.push_back(capture->taken().size());
        return FileDesc::read(buf, len);
    }
    ssize_t write(const void* buf, size_t len) override {
        tracesAtWrite.push_back(capture->taken().size());
        return FileDesc::write(buf, len);
    }
    std::vector<size_t> tracesAtRead, tracesAtWrite;

private:
    TraceCapture* capture;
};

class StreamTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous = Printer::getDefPrinter();
        capture = new TraceCapture;
        Printer::setDefPrinter(new QvPrinter(capture, D_ALWAYS | D_STREAM));
    }
    // The fixture's printer is replaced before the reference to the previous one is released, so
    // the previous printer is the default again by then. It may be null.
    void TearDown() override {
        Printer::setDefPrinter(previous);
        if (previous) previous->rel_ref();
    }
    TraceCapture* capture = nullptr;  // owned by the printer
    Printer* previous = nullptr;
};

// Both descriptors share one capture, so the trace counts run across the writer and the reader:
// none while the record is sent, one after endofrecord, two once skiprecord has logged.
TEST_F(StreamTraceTest, FramingCallsAreTracedAroundTheirIo) {
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    WatchedFd writeFd(fds[0], capture), readFd(fds[1], capture);
    QvStream out(&writeFd, XDR_ENCODE), in(&readFd, XDR_DECODE);

    // A record longer than the blocks, so that both calls have I/O to do.
    int value = 3;
    string text(std::string(10000, 't').c_str());
    ASSERT_TRUE(out.route(value) && out.route(text));
    ASSERT_TRUE(out.endofrecord(TRUE));
    // More than one write shows that the record went out in pieces. The last of them belongs to
    // endofrecord, and it too must see no trace.
    ASSERT_GT(writeFd.tracesAtWrite.size(), 1u);
    for (size_t traces : writeFd.tracesAtWrite) EXPECT_EQ(0u, traces) << "sent before the trace";

    ASSERT_TRUE(in.route(value));
    // Decoding the int has already read a first block, so only the reads from this index on belong
    // to the skip.
    size_t readsBefore = readFd.tracesAtRead.size();
    ASSERT_TRUE(in.skiprecord());
    ASSERT_GT(readFd.tracesAtRead.size(), readsBefore) << "the skip reads the rest";
    // The two traces are endofrecord's from the writer and skiprecord's own; a count of 1 here
    // would mean the skip read before logging.
    EXPECT_EQ(2u, readFd.tracesAtRead[readsBefore]) << "the trace comes before the skip reads";

    std::vector<std::string> expected = {
        "bool_t NetStream::endofrecord(bool_t), fd = " + std::to_string(fds[0]) + ".\n",
        "bool_t NetStream::skiprecord(), fd = " + std::to_string(fds[1]) + ".\n",
    };
    // Looking at the traces during the I/O did not remove them, so both lines are still there to
    // compare, in call order.
    EXPECT_EQ(expected, capture->taken());
}

// A memory stream has no descriptor to name, so the traces print -1. The results of the two calls
// are left unchecked because only the logging matters here.
TEST_F(StreamTraceTest, StreamsWithoutDescriptorTraceMinusOne) {
    datum data;
    QvStream memory(&data, XDR_ENCODE);
    memory.endofrecord(TRUE);
    memory.skiprecord();
    std::vector<std::string> expected = {
        "bool_t NetStream::endofrecord(bool_t), fd = -1.\n",
        "bool_t NetStream::skiprecord(), fd = -1.\n",
    };
    EXPECT_EQ(expected, capture->taken());
    free(data.dptr);
}

TEST_F(StreamTraceTest, NothingWithoutTheFlag) {
    // Takes D_STREAM away from the printer that SetUp installed; the same two calls as in the test
    // before must then log nothing.
    Printer::defPrinter()->setFlags(D_ALWAYS);
    datum data;
    QvStream memory(&data, XDR_ENCODE);
    memory.endofrecord(TRUE);
    memory.skiprecord();
    EXPECT_TRUE(capture->taken().empty());
    free(data.dptr);
}

}  // namespace
