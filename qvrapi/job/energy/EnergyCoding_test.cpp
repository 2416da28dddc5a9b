// The energy values on streams: coefficients, tags and the cluster's
// energy information written and read back, the words a peer sees, and
// hostile counts; the cluster's coefficients made from database rows and
// carried over a reread; the string list of the registered-hosts answer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ObjectWords.h"
#include "config/QvCluster.h"
#include "fwork/NetStream.h"
#include "fwork/QvStream.h"
#include "fwork/Vector.h"
#include "job/QvCoEfficients.h"
#include "job/QvEnergyTag.h"
#include "util/RoutableContainer.h"

namespace {

using qvharness::objectWords;
using qvharness::readWords;

// The value's encoding as 32-bit words, so that a test can check single words and feed them back
// to a reader.
template <class T>
std::vector<unsigned> wordsOf(T& value) {
    return objectWords(230, 0, [&](QvStream& s) { return value.route(s) != 0; });
}

// Doubles are compared by their bits because == treats -0.0 and 0.0 as equal and would miss a lost
// sign.
unsigned long long bitsOf(double d) {
    unsigned long long b;
    memcpy(&b, &d, sizeof b);
    return b;
}

// Sends values that a detour through text or float would damage: a negative zero, a very small and
// the largest double, and 0.1, which has no exact binary form.
TEST(EnergyCodingTest, CoefficientsTravelWhole) {
    QvCoEfficients sent;
    sent.append(2400000, 1.5, -0.0, 1e-300, std::numeric_limits<double>::max(), -7.25, 0.1);
    sent.append(1200000, 0, 0, 0, 0, 0, 1);
    std::vector<unsigned> words = wordsOf(sent);
    // One word for the count, then per row one for the frequency and two for each of six doubles:
    // 1 + 2 * 13 = 27.
    ASSERT_EQ(1u + 2 * (1 + 12), words.size());
    EXPECT_EQ(2u, words[0]);
    EXPECT_EQ(2400000u, words[1]);
    EXPECT_EQ(0x3FF80000u, words[2]) << "1.5 as an XDR double, high word first";
    EXPECT_EQ(0u, words[3]);

    QvCoEfficients got;
    // Decoding must replace this row, not append to it, hence the size of 2 expected below.
    got.append(1, 1, 1, 1, 1, 1, 1);  // replaced
    ASSERT_TRUE(readWords(words, 0, 230, [&](QvStream& s) { return got.route(s) != 0; }));
    ASSERT_EQ(2, got.size());
    const QvCoEfficients::Row& r = got.row(0);
    EXPECT_EQ(2400000, r.frequency);
    for (auto pair : {std::make_pair(r.a, 1.5), std::make_pair(r.b, -0.0), std::make_pair(r.c, 1e-300),
                      std::make_pair(r.d, std::numeric_limits<double>::max()), std::make_pair(r.e, -7.25),
                      std::make_pair(r.f, 0.1)}) {
        EXPECT_EQ(bitsOf(pair.second), bitsOf(pair.first));
    }
    EXPECT_EQ(1200000, got.row(1).frequency);
}

// Covers the whole tag: strings, user id, time and rows, in one round trip.
TEST(EnergyCodingTest, TagsTravelWholeWithTimesPast2038) {
    QvEnergyTag sent;
    sent.energy_tag_name = "fast%_'";
    sent.job_step_id = "c1.example.com.12.0";
    sent.user_id = 1001;
    sent.user_name = "ann";
    // Above 2147483647, the largest signed 32-bit number, so the time survives only if it travels
    // in a wider form.
    sent.last_update = (time_t)4102444800LL;  // 2100
    sent.set_array_data(2400000, 120.5, 0.0, 3600, 0.0);
    sent.set_array_data(1800000, 90.25, 0.12, 4100, 0.14);
    std::vector<unsigned> words = wordsOf(sent);
    ASSERT_FALSE(words.empty());
    QvEnergyTag got;
    ASSERT_TRUE(readWords(words, 0, 230, [&](QvStream& s) { return got.route(s) != 0; }));
    EXPECT_EQ(sent.energy_tag_name, got.energy_tag_name);
    EXPECT_EQ(sent.job_step_id, got.job_step_id);
    EXPECT_EQ(1001, got.user_id);
    EXPECT_EQ(sent.user_name, got.user_name);
    EXPECT_EQ((long long)4102444800LL, (long long)got.last_update);
    // The rows follow the header values on the stream, so a header value read with the wrong width
    // would show up here too.
    ASSERT_EQ(2, got.size());
    EXPECT_EQ(1800000, got.row(1).frequency);
    EXPECT_DOUBLE_EQ(90.25, got.row(1).power);
    EXPECT_DOUBLE_EQ(0.12, got.row(1).saving);
    EXPECT_EQ(4100, got.row(1).time);
    EXPECT_DOUBLE_EQ(0.14, got.row(1).degradation);
}

// A count the rows do not follow, or one below 0, fails and keeps what the
// reader had.
TEST(EnergyCodingTest, HostileCountsFailAndKeepTheRows) {
    // The second case announces three rows but carries one whole row of 13 words, so reading fails
    // at the second. The huge count must fail for want of data without first reserving memory for
    // 2147483647 rows.
    struct Case {
        const char* name;
        std::vector<unsigned> words;
    } cases[] = {
        {"negative count", {0xFFFFFFFFu}},
        {"count beyond the rows", {3u, 2400000u, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"huge count", {0x7FFFFFFFu}},
        {"nothing", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvCoEfficients got;
        // A row unlike those in the cases, to show afterwards that the failed read left the old
        // content in place.
        got.append(7, 1, 2, 3, 4, 5, 6);
        EXPECT_FALSE(readWords(c.words, 0, 230, [&](QvStream& s) { return got.route(s) != 0; }));
        ASSERT_EQ(1, got.size());
        EXPECT_EQ(7, got.row(0).frequency);
    }
}

// Packs the doubles as raw bytes into a new buffer, as a database row would hold them; the caller
// has to delete[] dptr.
datum row(std::vector<double> values) {
    datum d;
    d.dsize = (int)(values.size() * sizeof(double));
    d.dptr = new char[d.dsize];
    memcpy(d.dptr, values.data(), d.dsize);
    return d;
}

// The cluster's coefficients come from seven-double rows (others are
// skipped); its energy information is the flag, then the rows; both
// survive a reread that replaces the cluster.
TEST(EnergyCodingTest, ClusterEnergyInformationFromRowsAndOverAReread) {
    // Follows the coefficients from rows into one cluster, over to a second and out on a stream.
    QvCluster* cluster = new QvCluster();
    cluster->get_ref("test");
    std::vector<unsigned> off = objectWords(230, 0, [&](QvStream& s) { return cluster->route_energy_coeffs(s) != 0; });
    // The two words are the flag and the row count, both written even when there is nothing to
    // tell.
    EXPECT_EQ((std::vector<unsigned>{0u, 0u}), off) << "off and no coefficients";

    Vector<datum> rows(0, 5);
    rows.insert(row({2400000, 1, 2, 3, 4, 5, 6}));
    // Three doubles instead of seven: this row has to be passed over without ending the loading,
    // so 1200000 becomes row 1.
    rows.insert(row({1, 2, 3}));
    rows.insert(row({1200000, 6, 5, 4, 3, 2, 1}));
    cluster->set_energy_coeffs(rows);
    cluster->setEnergyAwareEnabled(1);
    // Freed before the coefficients are looked at, so the checks below hold only if the cluster
    // took copies.
    for (int i = 0; i < rows.size(); i++) delete[] rows[i].dptr;
    ASSERT_TRUE(cluster->energyCoefficients() != nullptr);
    ASSERT_EQ(2, cluster->energyCoefficients()->size());
    EXPECT_EQ(1200000, cluster->energyCoefficients()->row(1).frequency);

    QvCluster* reread = new QvCluster();
    reread->get_ref("test");
    // Stands for the reread: the new cluster gets no rows of its own, so all it sends was carried
    // from the old one.
    reread->carryRunTimeValues(*cluster);
    std::vector<unsigned> on = objectWords(230, 0, [&](QvStream& s) { return reread->route_energy_coeffs(s) != 0; });
    // Flag and count, then two rows of 13 words, 28 in all; the first frequency is therefore at
    // index 2.
    ASSERT_EQ(2u + 2 * 13, on.size());
    EXPECT_EQ(1u, on[0]);
    EXPECT_EQ(2u, on[1]);
    EXPECT_EQ(2400000u, on[2]);
    reread->rel_ref("test");
    cluster->rel_ref("test");
}

// Checks the exact words as well as the round trip, including an empty list and an empty string.
TEST(EnergyCodingTest, StringListsAreACountAndTheStrings) {
    RoutableContainer<std::vector<string>, string> none;
    EXPECT_EQ((std::vector<unsigned>{0u}), wordsOf(none));
    RoutableContainer<std::vector<string>, string> hosts;
    hosts.push_back("hostA");
    hosts.push_back("");
    std::vector<unsigned> words = wordsOf(hosts);
    // Count 2; length 5 with "host" in one word and "A" filled up with zero bytes to the next;
    // then length 0 for the empty string, which has no data words.
    EXPECT_EQ((std::vector<unsigned>{2u, 5u, 0x686F7374u, 0x41000000u, 0u}), words);
    RoutableContainer<std::vector<string>, string> got;
    got.push_back("old");
    ASSERT_TRUE(readWords(words, 0, 230, [&](QvStream& s) { return got.route(s) != 0; }));
    EXPECT_EQ(2u, got.size());
    EXPECT_STREQ("hostA", got[0].c_str());
    // A count of -1 when read as a signed number.
    EXPECT_FALSE(readWords({0xFFFFFFFFu}, 0, 230, [&](QvStream& s) { return got.route(s) != 0; }));
    // Two strings announced, but the first has a length of 1 and no bytes after it.
    EXPECT_FALSE(readWords({2u, 1u}, 0, 230, [&](QvStream& s) { return got.route(s) != 0; }));
    EXPECT_EQ(2u, got.size()) << "kept after a failed read";
}

}  // namespace
