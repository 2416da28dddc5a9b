// The real starter as root against the fake start daemon: its command
// line and exit codes, its offer over the Unix socket or the stream port,
// and its end.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "LogWatch.h"
#include "MailSink.h"
#include "StarterTest.h"
#include "Waiting.h"

using namespace qvharness;
using startertest::HOST;
using startertest::StarterTest;

namespace {

// Linux keeps one entry per thread in this folder. The result is 0 when the process is gone, so
// comparing with 1 also shows that it is alive.
int threadsOf(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/task";
    int count = 0;
    if (DIR* dir = opendir(path.c_str())) {
        while (struct dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') count++;
        closedir(dir);
    }
    return count;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Runs one starter per command line and checks its exit code and a piece of text. The version 230
// appears twice: alone it ends with 4 as a mismatch, but with -v it is printed and the code is 1,
// so -v comes before the comparison.
TEST_F(StarterTest, CommandLineEndsWithItsCode) {
    ASSERT_TRUE(fakes.start(HOST));
    // Each case also says where its text is to be found, since that depends on how far the starter
    // came.
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* text;
        enum { ERRORS, OUTPUT, LOG } in;  // before the log opens, standard error has it
    } cases[] = {
        {{}, 2, "Startd protocol version was not passed. Exiting", Case::ERRORS},
        {{"-p", "abc"}, 3, "Non-numeric startd protocol version\"abc\" was passed. Exiting", Case::ERRORS},
        {{"-p", "230"}, 4, "Startd protocol version \"230\" does not match starter protocol version \"231\"",
         Case::ERRORS},
        {{"-p"}, 2, "Startd protocol version was not passed", Case::ERRORS},
        {{"-pp", "231"}, 5, "Usage: Quivr_starter [-p int] [-v] [-c <directory>]", Case::ERRORS},
        {{"-p", "231", "-x"}, 5, "Usage: Quivr_starter", Case::ERRORS},
        {{"-"}, 5, "Usage: Quivr_starter", Case::ERRORS},
        {{"-v"}, 1, "Quivr_starter", Case::OUTPUT},
        {{"-p", "230", "-v"}, 1, "  230\n", Case::OUTPUT},
        // A start daemon that has no job for it: the step never comes.
        {{"-p", "231", "-s", "hostA.1.0"}, 7, "Cannot receive job data from Startd. Exiting", Case::LOG},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        pid_t pid = runStarter(c.args);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(c.code, waitExit(pid)) << shown;
        // output() and errors() know only the last run, so each case is read before the next one
        // starts.
        std::string text = c.in == Case::OUTPUT ? output() : c.in == Case::LOG ? LogWatch(logOf(pid)).text() : errors();
        EXPECT_NE(std::string::npos, text.find(c.text)) << shown << ": " << text;
    }
}

// A directory given with -c that differs from the configured one ends the starter with 9 and a
// mail to the administrator. The same directory, or no -c at all, lets it go on to its offer.
TEST_F(StarterTest, CommunicationDirectoryIsComparedOnlyWhenGiven) {
    MailSink mail(QV_MAIL_CAPTURE, tree.root() + "/mail");
    ASSERT_TRUE(mail.ok());
    config.set("MAIL_PROGRAM", mail.program());
    config.set("QUIVR_ADMIN", "root");
    std::string why;
    // SetUp has already published a configuration; the two mail settings came later and reach the
    // starter only through this second publishing.
    ASSERT_TRUE(segments.publish(&why)) << why;
    ASSERT_TRUE(fakes.start(HOST));

    pid_t other = runStarter({"-p", "231", "-c", tree.root() + "/elsewhere"});
    EXPECT_EQ(9, waitExit(other));
    // The starter's exit does not prove that the mail program has finished, so the message is
    // waited for separately.
    ASSERT_TRUE(mail.waitForMessages(1));
    std::vector<MailSink::Message> sent = mail.messages();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("Quiverstack Problem", sent[0].header("Subject"));
    EXPECT_NE(std::string::npos, sent[0].body().find("is inconsistent with the communication directory"));

    // The same folder, and no -c: both offer and wait.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-p", "231", "-c", comm}, std::vector<std::string>{"-p", "231"}}) {
        pid_t pid = runStarter(args);
        // Asking for this pid matters on the second pass, when the journal still holds the first
        // starter's offer.
        EXPECT_EQ(pid, waitForOffer(pid)) << args.size();
        // A starter without a job ends with 0 on SIGQUIT, which makes it a clean way to stop one
        // that waits.
        EXPECT_TRUE(programs.signal(pid, SIGQUIT));
        EXPECT_EQ(0, waitExit(pid));
    }
    // Still the one message from the first run: neither of the two good starts has sent another.
    EXPECT_EQ(1u, mail.messages().size());
}

// Follows a starter run by the fake from its offer to its end: one thread, its socket, log and
// freezer group while it waits, an answer to a ping, then SIGQUIT.
TEST_F(StarterTest, TheFakeRunsItAndItOffersItselfAndWaitsOnOneThread) {
    std::string freezer = tree.root() + "/freezer";
    ASSERT_EQ(0, mkdir(freezer.c_str(), 0755));
    // Replaces the call made in SetUp, this time with a freezer folder, and has to come before the
    // fake is started.
    fakes.playStarters(QV_STARTER, freezer);
    ASSERT_TRUE(fakes.start(HOST, "starter run 0\n"));
    pid_t pid = waitForOffer();
    ASSERT_GT(pid, 0) << shown();
    EXPECT_EQ(1, threadsOf(pid)) << "the starter has one thread while it waits";
    EXPECT_TRUE(exists(socketOf(pid)));
    EXPECT_TRUE(exists(logOf(pid)));
    // The group lies under the pid of the daemon that ran the starter: <freezer>/<fake's
    // pid>/<starter's pid>.
    EXPECT_TRUE(exists(freezer + "/" + std::to_string(fakes.pid(HOST)) + "/" + std::to_string(pid)))
        << "the step's freezer group";
    // The start daemon's ping on the starter's socket, answered with 1.
    ASSERT_TRUE(fakes.rescript(HOST, "starter order 0 75\n"));
    EXPECT_TRUE(fakes.waitForLines(HOST, "starter order code=75 reply=00000001", 1)) << shown(pid);
    ASSERT_TRUE(fakes.rescript(HOST, "starter signal 0 QUIT\n"));
    // The exit is waited for first; the checks below on the socket and the log's last lines hold
    // only for a starter that has ended.
    EXPECT_TRUE(fakes.waitForLines(HOST, "starter exit=0 pid=" + std::to_string(pid), 1, 20000));
    EXPECT_FALSE(exists(socketOf(pid))) << "the socket goes with the starter";
    LogWatch log(logOf(pid));
    EXPECT_GE(log.find("STARTER received SIGQUIT before Job Manager is created.Exiting"), 0) << log.text();
    EXPECT_GE(log.find("<Uninitialized Job> ********** STARTER exiting"), 0);
}

// With the fake's Unix socket off, the starter must use up its attempts there and then get its
// offer through on the stream port.
TEST_F(StarterTest, WithoutTheUnixSocketItOffersOnThePort) {
    ASSERT_TRUE(fakes.start(HOST, "starter unix off\n"));
    pid_t pid = runStarter({"-p", "231"});
    ASSERT_EQ(pid, waitForOffer(pid, "port"));
    LogWatch log(logOf(pid));
    // Exactly one line for each count from 1 to 4: the attempts on the socket failed and none on
    // the port did, or a count would show twice.
    for (int count = 1; count <= 4; count++)
        EXPECT_EQ(1, log.count("AvailableStarterCmd outbound transaction failed, retry_count=" +
                               std::to_string(count) + "."))
            << log.text();
    std::string path = "path " + comm + "/Quivr_startd_stream";
    EXPECT_EQ(1, log.count("Failed to transmit AvailableStarterCmd outbound transaction to " + path + "."))
        << log.text();
    EXPECT_TRUE(programs.signal(pid, SIGQUIT));
    EXPECT_EQ(0, waitExit(pid));
}

// No fake is started, so neither the socket nor the port has a listener and the starter gives up
// with 8.
TEST_F(StarterTest, WithNoStartDaemonTheOfferFailsWithEight) {
    pid_t pid = runStarter({"-p", "231"});
    // A longer limit than the usual 20 seconds, as both paths are tried to the end, with pauses
    // between attempts.
    EXPECT_EQ(8, waitExit(pid, 60000));
    LogWatch log(logOf(pid));
    EXPECT_EQ(1, log.count("Failed to transmit AvailableStarterCmd outbound transaction to path"));
    EXPECT_EQ(1, log.count("Failed to transmit AvailableStarterCmd outbound transaction to port 9611."));
    // Four attempts on each path, counted from 1 on each.
    for (int count = 1; count <= 4; count++)
        EXPECT_EQ(2, log.count("outbound transaction failed, retry_count=" + std::to_string(count) + "."));
    EXPECT_GE(log.find("Cannot send starter available to Startd. Exiting"), 0) << log.text();
}

}  // namespace
