/*
 * Checks the name lookups for transactions and route daemons, and the packing of origin,
 * destination and code into one route word. The tables below are expanded from the same lists that
 * generate the lookups, so a new entry is tested without an edit to its table. Such a round trip
 * cannot notice a changed number, so other tests pin selected codes, the end markers and whole
 * words as literals.
 */
#include <gtest/gtest.h>

#include "fwork/AllCommands.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"

namespace {

struct NamedCode {
    const char* name;
    int code;
};

// Each list entry becomes one initializer, for example {"RawCfgCmd", 79}, in the order of the
// list.
const NamedCode kAllCommands[] = {
#define QV_COMMAND(name, code) {#name, code},
#include "fwork/AllCommandsList.h"
};

const NamedCode kRouteDaemons[] = {
#define QV_ROUTE_DAEMON_ROW(name, value) {#name, value},
    QV_ROUTE_DAEMON_LIST(QV_ROUTE_DAEMON_ROW)
#undef QV_ROUTE_DAEMON_ROW
};

}  // namespace

TEST(RouteWordTest, ScheddToCentralManager) {
    // Origin 2 fills the top four bits, destination 3 the next four and code 34 (0x22) the low 24:
    // 0x20000000 + 0x03000000 + 0x22.
    EXPECT_EQ((unsigned)routeWord(QV_XactSchedd, QV_XactCM, 34), 0x23000022u);
}

TEST(RouteWordTest, ComposeAndTakeApart) {
    struct Case {
        int origin, destination, code;
        unsigned word;
        // Kept apart from the inputs because a field that is too wide comes back shortened:
        // destination 19 is 0x13 and returns as 3.
        int wantOrigin, wantDestination, wantCode;
    };
    const Case cases[] = {
        // Words that programs put on their streams.
        {QV_XactStartd, QV_XactSchedd, JobStatusCmd, 0x4200003fu, 4, 2, 63},
        {QV_XactSchedd, QV_XactHistory, 0, 0x27000000u, 2, 7, 0},
        {QV_XactSchedd, QV_XactBuf, HierarchicalJobBuffer, 0x2a0000e3u, 2, 10, 227},
        {QV_XactRegMgr, QV_XactResd, ForwardStartdInfoTransaction, 0xBC0000E4u, 11, 12, 228},
        {QV_XactResd, QV_XactCM, ForwardStartdInfoTransaction, 0xC30000E4u, 12, 3, 228},
        // Origins of 8 and above set the sign bit of the int word.
        {QV_XactConfigurator, QV_XactBuf, ShmCmd, 0xDA000073u, 13, 10, 115},
        {15, 15, 0x00FFFFFF, 0xFFFFFFFFu, 15, 15, 0x00FFFFFF},
        // Fields too wide for their bits keep only their low bits.
        {QV_XactSchedd, 19, 34, 0x23000022u, 2, 3, 34},
        {QV_XactSchedd, QV_XactCM, 0x01000022, 0x23000022u, 2, 3, 34},
        {QV_XactSchedd, QV_XactCM, -1, 0x23FFFFFFu, 2, 3, 0x00FFFFFF},
        {18, 0, 1, 0x20000001u, 2, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.origin << "/" << c.destination << "/" << c.code);
        int word = routeWord(c.origin, c.destination, c.code);
        // The word is an int, so it is compared as unsigned to match the hexadecimal literals.
        EXPECT_EQ((unsigned)word, c.word);
        // The origin has to come back without sign extension: a plain arithmetic shift of
        // 0xDA000073 by 28 would give -3 instead of 13.
        EXPECT_EQ(routeOrigin(word), c.wantOrigin);
        EXPECT_EQ(routeDestination(word), c.wantDestination);
        EXPECT_EQ(routeCode(word), c.wantCode);
    }
}

TEST(RouteWordTest, NamesOfAReceivedWord) {
    // 0xD is 13, 0xA is 10 and 0x4F is 79, so one word exercises all three lookups.
    int word = (int)0xDA00004Fu;
    EXPECT_STREQ(route_daemon_name(routeOrigin(word)), "QV_XactConfigurator");
    EXPECT_STREQ(route_daemon_name(routeDestination(word)), "QV_XactBuf");
    EXPECT_STREQ(transaction_name(routeCode(word)), "RawCfgCmd");
}

TEST(AllCommandsTest, EveryEnumeratorRoundTrips) {
    // Starting at -1 lets the first code, 0, pass the strict comparison, which also rules out
    // duplicates.
    int previous = -1;
    for (const NamedCode& c : kAllCommands) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(transaction_name(c.code), c.name);
        // A command with this name could not be told from the fallback.
        EXPECT_STRNE(c.name, QV_UNKNOWN_TRANSACTION_NAME);
        EXPECT_GT(c.code, previous) << "the list is kept in code order";
        previous = c.code;
    }
    EXPECT_EQ(kAllCommands[0].code, 0);
    EXPECT_EQ(previous, 250);
}

// The numbers are written out by hand, so renumbering one of these commands in the list fails
// here.
TEST(AllCommandsTest, KnownCodes) {
    struct Known {
        const char* name;
        int enumerator;
        int number;
    };
    const Known known[] = {
        {"MachFailureCmd", MachFailureCmd, 2},
        {"JobStartCmd", JobStartCmd, 3},
        {"JobNewCmd", JobNewCmd, 7},
        {"SendAllJobsCmd", SendAllJobsCmd, 25},
        {"QueryJobsCmd", QueryJobsCmd, 31},
        {"DrainCmd", DrainCmd, 45},
        {"CMtimeoutCmd", CMtimeoutCmd, 66},
        {"RawCfgCmd", RawCfgCmd, 79},
        {"ShmCmd", ShmCmd, 115},
        {"MoveSpoolJobsCmd", MoveSpoolJobsCmd, 156},
        {"RemoteSendAllJobsCmd", RemoteSendAllJobsCmd, 181},
        {"CkptCompleteJobCmd", CkptCompleteJobCmd, 216},
        {"ForwardStartdInfoTransaction", ForwardStartdInfoTransaction, 228},
        {"SendEnergyAwareInfoTransaction", SendEnergyAwareInfoTransaction, 246},
        {"GetEnergyCoEfficientsCmd", GetEnergyCoEfficientsCmd, 249},
    };
    for (const Known& k : known) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.enumerator, k.number);
        EXPECT_STREQ(transaction_name(k.number), k.name);
    }
}

TEST(AllCommandsTest, EndMarkersAndUnnamedCodes) {
    EXPECT_EQ(AllCommandsLowEnd, 0);
    EXPECT_EQ(AllCommandsHighEnd, 250);
    EXPECT_STREQ(transaction_name(0), "AllCommandsLowEnd");
    EXPECT_STREQ(transaction_name(250), "AllCommandsHighEnd");
    // 1, 6 and 243 are gaps in the numbering; the others are outside it.
    for (int code : {1, 6, 243, -1, 251, 0x01000003}) {
        SCOPED_TRACE(code);
        // The lookup does not mask its argument: 0x01000003 has 3, JobStartCmd, in its low 24 bits
        // and is still unknown. Take the code out with routeCode first.
        EXPECT_STREQ(transaction_name(code), QV_UNKNOWN_TRANSACTION_NAME);
    }
    EXPECT_STREQ(QV_UNKNOWN_TRANSACTION_NAME, "UNKNOWN");
}

TEST(RouteDaemonTest, NamesAndValues) {
    int expected = 0;
    for (const NamedCode& d : kRouteDaemons) {
        SCOPED_TRACE(d.name);
        EXPECT_EQ(d.code, expected++) << "kinds are numbered 0 to 13 without gaps";
        EXPECT_STREQ(route_daemon_name(d.code), d.name);
    }
    EXPECT_EQ(expected, 14);
    EXPECT_EQ(QV_XactResd, 12);
    EXPECT_STREQ(route_daemon_name(QV_XactStarter), "QV_XactStarter");
    // 14 and 15 fit in the four bits of a route word, so a word can carry them although no kind
    // has those values.
    for (int kind : {-1, 14, 15}) {
        SCOPED_TRACE(kind);
        EXPECT_STREQ(route_daemon_name(kind), QV_UNKNOWN_ROUTE_DAEMON_NAME);
    }
}
