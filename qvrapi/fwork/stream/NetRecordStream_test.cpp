// What a record stream carries besides its bytes, the block size rule, the
// datagram medium and the memory medium.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>

#include <cstring>

#include "StreamTestSupport.h"
#include "fwork/QvStream.h"

namespace {

TEST(NetRecordStreamTest, NewStreamSettings) {
    std::unique_ptr<FileDesc> a, b;
    socketPair(SOCK_STREAM, a, b);
    datum data;
    QvStream onSocket(a.get(), XDR_ENCODE), inMemory(&data, XDR_ENCODE);
    for (QvStream* s : {&onSocket, &inMemory}) {
        EXPECT_EQ(NetRecordStream::UPDATE_OR_APPEND, s->refreshRoute());
        EXPECT_EQ(2, s->routeListLocate());
        EXPECT_EQ(2, s->routeListOwner());
        EXPECT_EQ(0, s->routeFlag());
        EXPECT_EQ(SEC_NOT_SET, s->securityMethod());
        EXPECT_EQ(0u, s->idle_state);
        EXPECT_EQ(XDR_ENCODE, s->op());
    }
    EXPECT_EQ(a->fd(), onSocket.get_fd());
    EXPECT_EQ(-1, inMemory.get_fd());
    onSocket.routeFlag(0x27000000);
    onSocket.refreshRoute(3);  // a received mode is kept whatever it is
    EXPECT_EQ(0x27000000, onSocket.routeFlag());
    EXPECT_EQ(3, onSocket.refreshRoute());
}

// The machine layer's hook stands in for "the machine the running thread
// serves"; the test installs one that answers what `served` says.
int served = -2;  // -2: the thread serves no machine
bool testHook(const NetRecordStream&, int& version) {
    if (served == -2) return false;
    version = served;
    return true;
}

class PeerVersionTest : public ::testing::Test {
protected:
    void SetUp() override {
        NetRecordStream::peerVersionHook = nullptr;
        served = -2;
    }
    void TearDown() override { NetRecordStream::peerVersionHook = nullptr; }
};

TEST_F(PeerVersionTest, SocketsFollowTheThreadFilesStayCurrent) {
    ScratchDir dir;
    std::unique_ptr<FileDesc> a, b, readEnd, writeEnd;
    socketPair(SOCK_STREAM, a, b);
    pipePair(readEnd, writeEnd);
    std::unique_ptr<FileDesc> file(
        FileDesc::open(dir.path("jobs").c_str(), O_RDWR | O_CREAT, 0600));
    datum data;
    QvStream socket(a.get(), XDR_ENCODE), pipe(writeEnd.get(), XDR_ENCODE),
        store(file.get(), XDR_ENCODE), memory(&data, XDR_ENCODE), unconnected((FileDesc*)nullptr, XDR_ENCODE);

    struct Case {
        bool hook;
        int served;
        int socketVersion;  // for socket, memory and unconnected streams
    };
    const Case cases[] = {
        {false, 150, 230},  // no hook: this release
        {true, -2, 230},    // hook, but no machine served
        {true, 150, 150},   // an old peer
        {true, -1, -1},     // a peer never heard from
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.served);
        NetRecordStream::peerVersionHook = c.hook ? testHook : nullptr;
        served = c.served;
        EXPECT_EQ(c.socketVersion, socket.peerVersion());
        EXPECT_EQ(c.socketVersion, memory.peerVersion());
        EXPECT_EQ(c.socketVersion, unconnected.peerVersion());
        // Stored data is read back at this release's version, so it is
        // never written in an old peer's coding.
        EXPECT_EQ(QV_PROTOCOL_VERSION, store.peerVersion());
        EXPECT_EQ(QV_PROTOCOL_VERSION, pipe.peerVersion());
    }

    // A version the stream is given wins over both rules.
    served = 150;
    NetRecordStream::peerVersionHook = testHook;
    store.peerVersion(199);
    socket.peerVersion(240);
    EXPECT_EQ(199, store.peerVersion());
    EXPECT_EQ(199, store.getCommonVersion());
    EXPECT_EQ(240, socket.peerVersion());
    EXPECT_EQ(QV_PROTOCOL_VERSION, socket.getCommonVersion());
}

TEST(BlockSizeTest, EnvironmentRule) {
    struct Case {
        const char* value;
        int size;
    };
    const Case cases[] = {
        {nullptr, 4096}, {"", 4096},       {"4095", 4096},      {"4096", 4096},
        {"4097", 4097},  {"65536", 65536}, {" 8192 ", 8192},    {"-8192", 4096},
        {"8k", 4096},    {"abc", 4096},    {"99999999999", 4096}, {"1073741824", 16777216},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.size, NetRecordStream::blockSize(c.value)) << (c.value ? c.value : "(unset)");
    }
}

// The send block size decides where a record is cut into fragments: a
// 6000-byte record goes as one fragment only with a larger block.
struct UnsetOnExit {
    ~UnsetOnExit() { unsetenv("QV_XDR_SEND_BLOCKSIZE"); }
};

TEST(BlockSizeTest, SendBlockSizeCutsFragments) {
    UnsetOnExit unset;
    for (const char* setting : {"", "16384"}) {
        SCOPED_TRACE(setting);
        setenv("QV_XDR_SEND_BLOCKSIZE", setting, 1);
        std::unique_ptr<FileDesc> readEnd, writeEnd;
        pipePair(readEnd, writeEnd);
        Bytes sent;
        {
            QvStream out(writeEnd.get(), XDR_ENCODE);
            string text(std::string(6000, 'q').c_str());
            ASSERT_TRUE(out.route(text));
            ASSERT_TRUE(out.endofrecord(TRUE));
            sent = drain(readEnd->fd());
        }
        ASSERT_GE(sent.size(), 4u);
        bool lastFragment = sent[0] & 0x80;
        EXPECT_EQ(setting[0] != '\0', lastFragment);

        // Either way the reader gets the whole text back.
        std::unique_ptr<FileDesc> r2, w2;
        pipePair(r2, w2);
        writeAll(w2->fd(), sent);
        QvStream in(r2.get(), XDR_DECODE);
        string text;
        ASSERT_TRUE(in.route(text));
        EXPECT_EQ(6000, text.length());
    }
}

// A memory stream collects its records for a datum, and decodes a datum;
// close() replaces what the datum held.
TEST(MemoryStreamTest, CloseHandsRecordsToDatum) {
    datum data;
    data.dptr = static_cast<char*>(malloc(3));  // earlier bytes, freed by close
    data.dsize = 3;
    QvStream out(&data, XDR_ENCODE);
    int first = 11;
    ASSERT_TRUE(out.route(first));
    ASSERT_EQ(1, out.close());
    EXPECT_EQ(words({0x80000004, 11}), Bytes(data.dptr, data.dptr + data.dsize));

    // The stream goes on with the next record, handed over on its own.
    int second = 12;
    ASSERT_TRUE(out.route(second));
    ASSERT_EQ(1, out.close());
    ASSERT_EQ(8, data.dsize);

    QvStream in(&data, XDR_DECODE);
    int got = 0;
    ASSERT_TRUE(in.route(got));
    EXPECT_EQ(12, got);
    EXPECT_FALSE(in.route(got));
    EXPECT_TRUE(in.skiprecord());
    EXPECT_FALSE(in.route(got)) << "nothing after the last record";
    EXPECT_EQ(0, in.close()) << "a decoding stream hands nothing over";
    EXPECT_EQ(8, data.dsize);

    // The owner releases the bytes through the stream in free mode.
    in.setOp(XDR_FREE);
    EXPECT_EQ(1, in.route(data));
    EXPECT_EQ(nullptr, data.dptr);
}

TEST(NetRecordStreamTest, IoWithoutDescriptorFails) {
    QvStream unconnected((FileDesc*)nullptr, XDR_ENCODE);
    char buf[4] = {0};
    EXPECT_EQ(-1, unconnected.get_fd());
    EXPECT_EQ(-1, unconnected.read(buf, 4));
    EXPECT_EQ(-1, unconnected.write(buf, 4));
    EXPECT_EQ(-1, unconnected.send(buf, 4));
    EXPECT_EQ(-1, unconnected.sendto(buf, 4));
    EXPECT_EQ(-1, unconnected.recvfrom(buf, 4));
    int value = 1;
    EXPECT_TRUE(unconnected.route(value));  // buffered
    EXPECT_FALSE(unconnected.endofrecord(TRUE));
}

// The stream's plain I/O goes to its descriptor; the datagram calls use and
// fill the stream's peer address.
TEST(NetRecordStreamTest, IoForwardsToDescriptor) {
    std::unique_ptr<FileDesc> a, b;
    socketPair(SOCK_STREAM, a, b);
    QvStream left(a.get(), XDR_ENCODE), right(b.get(), XDR_DECODE);
    char buf[8] = {0};
    EXPECT_EQ(3, left.write("abc", 3));
    EXPECT_EQ(2, left.send("de", 2));
    EXPECT_EQ(5, right.read(buf, sizeof(buf)));
    EXPECT_STREQ("abcde", buf);

    std::unique_ptr<FileDesc> u1(new FileDesc(socket(AF_INET, SOCK_DGRAM, 0)));
    std::unique_ptr<FileDesc> u2(new FileDesc(socket(AF_INET, SOCK_DGRAM, 0)));
    struct sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(u2->fd(), (struct sockaddr*)&at, sizeof(at)));
    socklen_t len = sizeof(at);
    ASSERT_EQ(0, getsockname(u2->fd(), (struct sockaddr*)&at, &len));
    QvStream sender(u1.get(), XDR_ENCODE), receiver(u2.get(), XDR_DECODE);
    sender.peerAddress((struct sockaddr*)&at, len);
    EXPECT_EQ(4, sender.sendto("ping", 4));
    memset(buf, 0, sizeof(buf));
    EXPECT_EQ(4, receiver.recvfrom(buf, sizeof(buf)));
    EXPECT_STREQ("ping", buf);
    EXPECT_EQ(sizeof(struct sockaddr_in), receiver.peerAddressLength());
    EXPECT_EQ(4, receiver.sendto("pong", 4));  // back to the sender
    memset(buf, 0, sizeof(buf));
    EXPECT_EQ(4, u1->read(buf, sizeof(buf)));
    EXPECT_STREQ("pong", buf);
}

// On a datagram socket each record is one datagram without record marks;
// the receiver takes each with skiprecord and answers its sender.
TEST(DatagramStreamTest, OneDatagramPerRecord) {
    std::unique_ptr<FileDesc> u1(new FileDesc(socket(AF_INET, SOCK_DGRAM, 0)));
    std::unique_ptr<FileDesc> u2(new FileDesc(socket(AF_INET, SOCK_DGRAM, 0)));
    struct sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(u2->fd(), (struct sockaddr*)&at, sizeof(at)));
    socklen_t len = sizeof(at);
    ASSERT_EQ(0, getsockname(u2->fd(), (struct sockaddr*)&at, &len));

    QvStream sender(u1.get(), XDR_ENCODE);
    sender.peerAddress((struct sockaddr*)&at, len);
    for (int i = 1; i <= 2; i++) {
        string text("datagram");
        ASSERT_TRUE(sender.route(i) && sender.route(text));
        ASSERT_TRUE(sender.endofrecord(TRUE));
    }

    // Read raw, the first datagram is the bare XDR items.
    unsigned char raw[64];
    ssize_t n = recv(u2->fd(), raw, sizeof(raw), 0);
    Bytes expected = words({1, 8}) + Bytes{'d', 'a', 't', 'a', 'g', 'r', 'a', 'm'};
    EXPECT_EQ(expected, Bytes(raw, raw + (n > 0 ? n : 0)));

    QvStream receiver(u2.get(), XDR_DECODE);
    int value = 0;
    EXPECT_FALSE(receiver.route(value)) << "no datagram taken yet";
    ASSERT_TRUE(receiver.skiprecord());
    string text;
    ASSERT_TRUE(receiver.route(value) && receiver.route(text));
    EXPECT_EQ(2, value);
    EXPECT_STREQ("datagram", text.c_str());
    EXPECT_FALSE(receiver.route(value)) << "a datagram ends its record";

    // The answer goes to the sender of the datagram read last; an encoded
    // answer survives a look back at the request.
    receiver.encode();
    int answer = 77;
    ASSERT_TRUE(receiver.route(answer));
    receiver.decode();
    receiver.encode();
    ASSERT_TRUE(receiver.endofrecord(TRUE));
    sender.decode();
    ASSERT_TRUE(sender.skiprecord());
    int got = 0;
    ASSERT_TRUE(sender.route(got));
    EXPECT_EQ(77, got);
}

TEST(DatagramStreamTest, RecordTooLargeForDatagramFails) {
    std::unique_ptr<FileDesc> a, b;
    socketPair(SOCK_DGRAM, a, b);
    QvStream out(a.get(), XDR_ENCODE);
    string big(std::string(70000, 'z').c_str());
    EXPECT_FALSE(out.route(big));
    // What did fit (the length) goes as a datagram of its own; the next
    // record starts afresh.
    ASSERT_TRUE(out.endofrecord(TRUE));
    int value = 5;
    ASSERT_TRUE(out.route(value));
    ASSERT_TRUE(out.endofrecord(TRUE));

    QvStream in(b.get(), XDR_DECODE);
    int got = 0;
    ASSERT_TRUE(in.skiprecord());
    ASSERT_TRUE(in.route(got));
    EXPECT_EQ(70000, got);
    ASSERT_TRUE(in.skiprecord());
    ASSERT_TRUE(in.route(got));
    EXPECT_EQ(5, got);
}

}  // namespace
