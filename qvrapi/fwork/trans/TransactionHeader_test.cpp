// The transaction header on the wire: golden bytes of whole framed records
// (record mark, route word, header, body) and of the end of transmission,
// and what a reader does with headers no sender of ours writes.
#include <gtest/gtest.h>

#include "support/TransactionScopes.h"
#include "fwork/EOTCmd.h"
#include "fwork/Machine.h"
#include "fwork/RouteWord.h"
#include "fwork/TransactionHeader.h"

namespace {

// In record marking the top bit flags the last fragment of a record, and the other 31 bits hold
// the fragment's length in bytes.
const unsigned LAST_FRAGMENT = 0x80000000u;

// The length 28 covers the route word, version and name length (4 bytes each), "node1" padded to
// 8, the credential length (4) and the body (4). In the route word, 0x22 is command 34.
TEST(TransactionHeaderTest, FramedRecordGoldenBytes) {
    StreamPair wire;
    TransactionHeader header(routeWord(QV_XactSchedd, QV_XactCM, 34), "node1");
    ASSERT_EQ(1, header.encode(*wire.client));
    EXPECT_EQ(0x23000022, wire.client->routeFlag());
    int body = 7;
    ASSERT_EQ(1, wire.client->route(body));
    ASSERT_TRUE(wire.client->endofrecord(TRUE));

    Bytes expected = xdrWords({LAST_FRAGMENT | 28, 0x23000022, 230, 5}) + xdrText("node1") +
                     xdrWords({0, 7});
    EXPECT_EQ(expected, drainBytes(wire.serverFd->fd()));
}

// XDR pads opaque data to a multiple of 4, so "n" takes 4 bytes and the 5 credential bytes take 8.
// With four more words that makes 28 again.
TEST(TransactionHeaderTest, CredentialGoldenBytesAndRoundTrip) {
    StreamPair wire;
    TransactionHeader header(routeWord(QV_XactStarter, QV_XactSchedd, 88), "n");
    header.credential = {0xde, 0xad, 0xbe, 0xef, 0x01};
    ASSERT_EQ(1, header.encode(*wire.client));
    ASSERT_TRUE(wire.client->endofrecord(TRUE));
    Bytes sent = drainBytes(wire.serverFd->fd());
    Bytes expected = xdrWords({LAST_FRAGMENT | 28, 0x52000058, 230, 1}) + xdrText("n") +
                     xdrWords({5}) + Bytes{0xde, 0xad, 0xbe, 0xef, 0x01, 0, 0, 0};
    EXPECT_EQ(expected, sent);

    // drainBytes took the record off the connection, so it is written again for the server stream
    // to decode.
    writeBytes(wire.clientFd->fd(), sent);
    TransactionHeader read;
    ASSERT_EQ(TransactionHeader::HEADER_OK, read.decode(*wire.server));
    EXPECT_EQ(0x52000058, read.route_word);
    EXPECT_EQ(0x52000058, wire.server->routeFlag());
    EXPECT_EQ(230, read.version);
    EXPECT_STREQ("n", read.host_name.c_str());
    EXPECT_EQ(header.credential, read.credential);
    EXPECT_FALSE(read.isEndOfTransmission());
}

// The header leaves its record open and EOTCmd ends it, so header and command together make one
// record of 24 bytes: four words and "node1" padded to 8.
TEST(TransactionHeaderTest, EndOfTransmissionGoldenBytes) {
    StreamPair wire;
    TransactionHeader header(0, "node1");
    ASSERT_EQ(1, header.encode(*wire.client));
    EOTCmd* eot = new EOTCmd;
    // A new transaction has a count of 0; this reference keeps rel_ref below from aborting and
    // makes it delete the command.
    eot->get_ref(nullptr);
    EXPECT_EQ(0, eot->routeFlag());
    EXPECT_EQ(1, eot->executeCommand(wire.client.get()));
    eot->rel_ref(nullptr);

    Bytes expected = xdrWords({LAST_FRAGMENT | 24, 0, 230, 5}) + xdrText("node1") + xdrWords({0});
    Bytes sent = drainBytes(wire.serverFd->fd());
    EXPECT_EQ(expected, sent);

    writeBytes(wire.clientFd->fd(), sent);
    TransactionHeader read;
    ASSERT_EQ(TransactionHeader::HEADER_OK, read.decode(*wire.server));
    EXPECT_TRUE(read.isEndOfTransmission());
}

// Each case is a record as a hostile or broken peer might send it.
struct BadHeader {
    const char* what;  // also the case's name
    Bytes record;
    bool closeAfter;  // the peer hangs up after sending
    int expected;
};

// GoogleTest finds this overload by the parameter's namespace and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const BadHeader& c, std::ostream* os) { *os << c.what; }

class TransactionHeaderDecodeTest : public ::testing::TestWithParam<BadHeader> {};

TEST_P(TransactionHeaderDecodeTest, RefusesCleanly) {
    const BadHeader& c = GetParam();
    StreamPair wire;
    writeBytes(wire.clientFd->fd(), c.record);
    // Closing makes a read past the sent bytes meet the end of the stream; with the peer still
    // open, it could wait for more.
    if (c.closeAfter) wire.clientFd->close();
    TransactionHeader read;
    // A marker value: decode would replace it if it stored the name before it had accepted the
    // whole header.
    read.host_name = "untouched";
    EXPECT_EQ(c.expected, read.decode(*wire.server)) << c.what;
    // A refused header leaves the value as it was.
    EXPECT_STREQ("untouched", read.host_name.c_str()) << c.what;
}

// The mark of a record sent as a single fragment: mark(5) is 0x80000014, which is 20 bytes.
unsigned mark(unsigned words) { return LAST_FRAGMENT | words * 4; }

// The HEADER_BAD cases contain every byte that decode reads before it refuses, so the peer can
// stay open. The HEADER_FAILED cases run out of bytes, so there the peer closes. A name length of
// 200 is within the bound, which is why that case fails on the missing bytes and not on the
// length.
INSTANTIATE_TEST_SUITE_P(
    Hostile, TransactionHeaderDecodeTest,
    ::testing::Values(
        BadHeader{"4 GiB host name", xdrWords({mark(4), 0x23000022, 230, 0xffffffffu, 0}), false,
                  TransactionHeader::HEADER_BAD},
        BadHeader{"host name one over the bound", xdrWords({mark(3), 0x23000022, 230, 256}),
                  false, TransactionHeader::HEADER_BAD},
        BadHeader{"2 GiB credential",
                  xdrWords({mark(5), 0x23000022, 230, 1}) + xdrText("a") + xdrWords({0x7fffffffu}),
                  false, TransactionHeader::HEADER_BAD},
        BadHeader{"credential one over the bound",
                  xdrWords({mark(5), 0x23000022, 230, 1}) + xdrText("a") + xdrWords({16385}),
                  false, TransactionHeader::HEADER_BAD},
        BadHeader{"negative version", xdrWords({mark(5), 0x23000022, (unsigned)-1, 0, 0}), false,
                  TransactionHeader::HEADER_BAD},
        BadHeader{"line break in the host name",
                  xdrWords({mark(5), 0x23000022, 230, 2}) + Bytes{'a', '\n', 0, 0} + xdrWords({0}),
                  false, TransactionHeader::HEADER_BAD},
        BadHeader{"record ends inside the header", xdrWords({mark(2), 0x23000022, 230}), true,
                  TransactionHeader::HEADER_FAILED},
        BadHeader{"name longer than its record",
                  xdrWords({mark(4), 0x23000022, 230, 200, 0x41414141}), true,
                  TransactionHeader::HEADER_FAILED},
        BadHeader{"connection closed before a header", Bytes{}, true,
                  TransactionHeader::HEADER_FAILED}),
    [](const ::testing::TestParamInfo<BadHeader>& info) {
        std::string name = info.param.what;
        // GoogleTest accepts only letters, digits and underscores here, so "4 GiB host name"
        // becomes "4_GiB_host_name". Names must still differ after the replacement.
        for (char& c : name)
            if (!isalnum((unsigned char)c)) c = '_';
        return name;
    });

// Both sides compare with >, so lengths equal to the limits must pass. The whole record is sent
// before anything reads it, so it has to fit in what the connection can buffer.
TEST(TransactionHeaderTest, LongestNameAndCredentialPass) {
    StreamPair wire;
    TransactionHeader header(routeWord(QV_XactSchedd, QV_XactCM, 1),
                             std::string(TransactionHeader::MAX_HOST_NAME, 'h').c_str());
    header.credential.assign(TransactionHeader::MAX_CREDENTIAL, 0x5a);
    ASSERT_EQ(1, header.encode(*wire.client));
    ASSERT_TRUE(wire.client->endofrecord(TRUE));
    TransactionHeader read;
    ASSERT_EQ(TransactionHeader::HEADER_OK, read.decode(*wire.server));
    EXPECT_EQ(TransactionHeader::MAX_HOST_NAME, read.host_name.length());
    EXPECT_EQ(header.credential, read.credential);

    // One more of either is refused by the writer too.
    header.credential.push_back(0);
    EXPECT_EQ(0, header.encode(*wire.client));
}

TEST(TransactionHeaderTest, RecordSenderStoresTheVersion) {
    Machine* machine = Machine::get_machine(testMachineName().c_str());
    ASSERT_NE(nullptr, machine);
    TransactionHeader header;
    // Differs from the 230 that the headers above carry, so the version read back must have come
    // from this field.
    header.version = 231;
    header.recordSender(machine);
    EXPECT_EQ(231, machine->getLastKnownVersion());
    header.recordSender(nullptr);  // no machine: nothing to do
}

}  // namespace
