// The mail sink as a daemon uses it: the framework's own mailer sends through
// the sink's program, and each message is filed with its recipients, headers
// and body, in the order sent. The folder's name holds a quote and a blank,
// which the sink's wrapper must carry as they are.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MailSink.h"
#include "TestTree.h"
#include "support/SignalThreadEnvironment.h"
#include "util/LocalMailer.h"
#include "util/MailSettings.h"

using namespace qvharness;

namespace {

TEST(MailSinkTest, FilesEachMessageWithItsRecipientsAndBody) {
    TestTree tree("MailSinkTest");
    ASSERT_TRUE(tree.ok());
    MailSink sink(QV_MAIL_CAPTURE, tree.path("the admin's mail"));
    ASSERT_TRUE(sink.ok());
    ASSERT_EQ('/', sink.program()[0]);
    MailSettings::setMailProgram(sink.program().c_str());

    LocalMailer first;
    ASSERT_EQ(0, first.initialize("alice bob@example.org", "", "Quiverstack Problem\n"));
    first.append_line("%s", "The spool cannot be reached.\n");
    ASSERT_EQ(0, first.send());
    LocalMailer second;
    ASSERT_EQ(0, second.initialize("carol", "", "Quiverstack Recovery"));
    second.append_line("%s", "It can be reached again.");
    ASSERT_EQ(0, second.send());
    MailSettings::setMailProgram(nullptr);

    ASSERT_TRUE(sink.waitForMessages(2));
    std::vector<MailSink::Message> got = sink.messages();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ((std::vector<std::string>{"-oi", "alice", "bob@example.org"}), got[0].arguments);
    EXPECT_EQ((std::vector<std::string>{"alice", "bob@example.org"}), got[0].recipients());
    EXPECT_EQ("alice, bob@example.org", got[0].header("To"));
    EXPECT_EQ("Quiverstack Problem", got[0].header("Subject"));
    EXPECT_EQ("The spool cannot be reached.\n", got[0].body());
    EXPECT_EQ((std::vector<std::string>{"carol"}), got[1].recipients());
    EXPECT_EQ("It can be reached again.\n", got[1].body());

    // Nothing is left half written beside the messages and the wrapper.
    DIR* folder = opendir(sink.folder().c_str());
    ASSERT_NE(nullptr, folder);
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(folder))
        if (entry->d_name[0] != '.' || std::string(entry->d_name).size() > 2) names.push_back(entry->d_name);
    closedir(folder);
    EXPECT_EQ(3u, names.size());
}

}  // namespace
