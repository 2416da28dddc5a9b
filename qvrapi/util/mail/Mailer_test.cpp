// The addressing rules every mailer shares: which recipient lists and
// subjects are taken, which entries are refused, and what is logged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/DefaultCapture.h"
#include "util/ClusterMailer.h"
#include "util/ForwardMailer.h"
#include "util/LocalMailer.h"
#include "util/RemoteMailer.h"

namespace {

// Keeps the mailer's own order, so comparing the result with an expected vector checks the order
// as well as the addresses.
std::vector<std::string> addressesOf(Mailer& m) {
    std::vector<std::string> list;
    for (int i = 0; i < m.addressCount(); ++i) list.push_back(m.address(i).c_str());
    return list;
}

// Adds nothing to its base; the tests read the logged text through `capture`.
class MailerTest : public DefaultCaptureTest {};

// One row of the table: the two inputs, then the result, the full list of addresses kept and a
// piece of the log. A row with rc -1 expects an empty list.
struct RecipientCase {
    const char* recipient;
    const char* second;
    int rc;
    std::vector<std::string> addresses;
    const char* logged;  // a text the log must hold, or null
};

TEST_F(MailerTest, RecipientLists) {
    // In the long row of bad entries each breaks a rule: "a@" has no host, "@b" no local part,
    // "a@b..c" an empty label, "a@-b" a host starting with '-', "a@b." a final dot and ".a" a
    // leading one, while the quotes and the comma are not name characters.
    const RecipientCase cases[] = {
        {"alice", "", 0, {"alice"}, nullptr},
        {"alice", "node1.example.com", 0, {"alice@node1.example.com"}, nullptr},
        {"bob@example.com", "node1", 0, {"bob@example.com"}, nullptr},
        // The administrators' list: each name followed by one blank.
        {"root admin2 ops_3 ", "", 0, {"root", "admin2", "ops_3"}, nullptr},
        {"  a   b.c@x-y.example  ", "", 0, {"a", "b.c@x-y.example"}, nullptr},
        {"first.last+tag@example.org", "", 0, {"first.last+tag@example.org"}, nullptr},
        // A control character anywhere refuses the whole list.
        {"a@b\nBcc: x", "", -1, {}, "recipient list holds a control character"},
        {"alice\tbob", "", -1, {}, "recipient list holds a control character"},
        {"alice\rbob", "", -1, {}, "recipient list holds a control character"},
        {"alice\x7f", "", -1, {}, "recipient list holds a control character"},
        // Bad entries are dropped one by one; the others stay.
        {"-oQ/tmp", "", -1, {}, "\"-oQ/tmp\" refused: it starts with \"-\""},
        {"alice -oQ/tmp bob", "", 0, {"alice", "bob"}, "\"-oQ/tmp\" refused"},
        {"|/bin/sh alice", "", 0, {"alice"}, "\"|/bin/sh\" refused: it is neither"},
        {"/tmp/file alice", "", 0, {"alice"}, "\"/tmp/file\" refused"},
        {"a@ @b a@b..c a@-b a@b. .a \"a\"@b a,b", "", -1, {}, "no recipient is left"},
        {"-alice@example.com", "", -1, {}, "it starts with \"-\""},
        // The host must be a host name, or nothing is sent.
        {"alice", "bad host", -1, {}, "\"bad host\" is not a host name"},
        {"alice", "-oQ", -1, {}, "\"-oQ\" is not a host name"},
        {"alice", "node1\nBcc: x", -1, {}, "host name holds a control character"},
        {"", "", -1, {}, "no recipient is left"},
    };
    for (const RecipientCase& c : cases) {
        // A new mailer for each row, so no address or refusal carries over from the row before.
        LocalMailer m;
        EXPECT_EQ(c.rc, m.initialize(c.recipient, c.second, "subject")) << c.recipient;
        // Dropping an entry is not a refusal: "alice -oQ/tmp bob" returns 0 and must leave
        // refused() false.
        EXPECT_EQ(c.rc != 0, m.refused()) << c.recipient;
        EXPECT_EQ(c.addresses, addressesOf(m)) << c.recipient;
        if (c.logged) {
            EXPECT_NE(std::string::npos, capture->all().find(c.logged)) << c.recipient;
        }
    }
}

TEST_F(MailerTest, Subjects) {
    struct SubjectCase {
        const char* subject;
        int rc;
        // The subject stored afterwards, "" where the mail is refused.
        const char* kept;
    };
    // Exactly one final "\n" is forgiven. "\n" becomes the empty subject, which is allowed;
    // "job\r\n" loses its "\n" but is refused for the "\r" that remains.
    const SubjectCase cases[] = {
        {"Quiverstack Problem\n", 0, "Quiverstack Problem"},
        {"my job", 0, "my job"},
        {"", 0, ""},
        {"\n", 0, ""},
        {"job\nBcc: x", -1, ""},
        {"job\r", -1, ""},
        {"job\n\n", -1, ""},
        {"job\r\n", -1, ""},
    };
    for (const SubjectCase& c : cases) {
        LocalMailer m;
        EXPECT_EQ(c.rc, m.initialize("alice", "", c.subject)) << c.subject;
        EXPECT_STREQ(c.kept, m.subject().c_str()) << c.subject;
        // The subject is checked before the recipients are read, so even the valid "alice" must
        // not be kept.
        if (c.rc != 0) {
            EXPECT_EQ(0, m.addressCount()) << c.subject;
        }
    }
    EXPECT_NE(std::string::npos, capture->all().find("its subject holds a line break"));
}

TEST_F(MailerTest, AppendLineKeepsTheTextAsGiven) {
    LocalMailer m;
    ASSERT_EQ(0, m.initialize("alice", "", "s"));
    // The newlines travel inside the argument and must come out unchanged, neither added to nor
    // trimmed.
    m.append_line("%s", "\nQuiverstack Job Step: node1.3.0\n");
    m.append_line("\t%s", "first");
    m.append_line("%s", "\n");
    // "Real Time:" has 10 characters, so %25s puts 15 blanks before it; %3d turns 1 into two
    // blanks and a digit, and %02d gives 01.
    m.append_line("%25s %3d %02d:%02d:%02d\n", "Real Time:", 1, 1, 1, 1);
    EXPECT_STREQ("\nQuiverstack Job Step: node1.3.0\n\tfirst\n               Real Time:   1 01:01:01\n",
                 m.body().c_str());
    // A new initialize starts a new mail.
    ASSERT_EQ(0, m.initialize("bob", "", "t"));
    EXPECT_STREQ("", m.body().c_str());
    EXPECT_EQ((std::vector<std::string>{"bob"}), addressesOf(m));
}

// The two ways to have no accepted address are told apart by their log texts, so each gets its own
// mailer.
TEST_F(MailerTest, SendWithoutAcceptedAddressSendsNothing) {
    LocalMailer never;
    EXPECT_EQ(-1, never.send());
    EXPECT_NE(std::string::npos, capture->all().find("it was never addressed"));
    LocalMailer refused;
    // The recipient is fine here; the line break in the subject causes the refusal.
    EXPECT_EQ(-1, refused.initialize("alice", "", "a\nb"));
    EXPECT_EQ(-1, refused.send());
    EXPECT_NE(std::string::npos, capture->all().find("it was refused when it was addressed"));
}

// Without the framework's relay (a program that does not install one).
TEST_F(MailerTest, ClusterMailersKeepTheirTargetsAndNeverClaimDelivery) {
    // Takes the relay out and keeps the old pointer in one step, so that it can be put back at the
    // end.
    ClusterMailer::Relay installed = ClusterMailer::relay.exchange(nullptr);
    RemoteMailer remote("clusterB");
    ForwardMailer forward("schedd1", "clusterC");
    EXPECT_STREQ("clusterB", remote.targetCluster.c_str());
    EXPECT_STREQ("schedd1", forward.targetSchedd.c_str());
    EXPECT_STREQ("clusterC", forward.targetCluster.c_str());
    // Both kinds go through the same steps by way of their base class.
    Mailer* mailers[] = {&remote, &forward};
    for (Mailer* m : mailers) {
        ASSERT_EQ(0, m->initialize("carol", "submit1", "job"));
        m->append_line("%s\n", "line");
        // The mail was accepted, so this failure comes from the missing relay and not from the
        // addressing.
        EXPECT_EQ(-1, m->send());
        // Reuses the mailer after an accepted mail: the new refusal must replace the earlier
        // success. "carol" alone would pass, but the subject stops the mail first.
        EXPECT_EQ(-1, m->initialize("carol -x", "", "a\nb"));
        EXPECT_EQ(-1, m->send());
    }
    // Read once after both mailers have run; the texts below must show the host joined to the user
    // name and the target cluster.
    std::string log = capture->all();
    EXPECT_NE(std::string::npos,
              log.find("RemoteMailer: Mail \"job\" to carol@submit1 of cluster clusterB not sent: mail cannot be "
                       "relayed"));
    EXPECT_NE(std::string::npos, log.find("ForwardMailer: Mail \"job\" to carol@submit1 of cluster clusterC"));
    // The relay is static, so tests that run later in this process would otherwise go without it.
    ClusterMailer::relay.store(installed);
}

}  // namespace
