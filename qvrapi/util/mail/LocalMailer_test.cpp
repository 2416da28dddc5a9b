// LocalMailer against the capture program: what reaches the mail program
// (arguments and message), refused mails that never reach it, and a mail
// program that fails or hangs. A signal thread reaps the children, as in
// the daemons.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/DefaultCapture.h"
#include "support/SignalThreadEnvironment.h"
#include "util/LocalMailer.h"
#include "util/MailSettings.h"

namespace {

// One stored mail: the program's arguments and the message it read.
struct CapturedMail {
    // The first entry is the path of the program itself, followed by its options and recipients.
    std::vector<std::string> args;
    std::string message;
    // Stops at the empty line after the headers, so a body line that looks like a header is not
    // found. Only the first line of a folded header is returned.
    std::string header(const std::string& name) const {
        std::istringstream lines(message);
        std::string line;
        while (std::getline(lines, line) && !line.empty())
            if (line.compare(0, name.size() + 2, name + ": ") == 0) return line.substr(name.size() + 2);
        return "";
    }
    // Everything after the first empty line, including further empty lines at the start of the
    // body.
    std::string body() const {
        size_t end = message.find("\n\n");
        return end == std::string::npos ? "" : message.substr(end + 2);
    }
};

class LocalMailerTest : public DefaultCaptureTest {
protected:
    // Gives each test an empty directory of its own, named to the capture program through the
    // environment that the child inherits.
    void SetUp() override {
        DefaultCaptureTest::SetUp();
        // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
        char pattern[] = "/tmp/qv_mail_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir = pattern;
        setenv("QV_MAIL_CAPTURE_DIR", dir.c_str(), 1);
        unsetenv("QV_MAIL_CAPTURE_MODE");
        MailSettings::setMailProgram(QV_MAIL_CAPTURE);
    }
    void TearDown() override {
        MailSettings::setMailProgram(nullptr);
        // The mail settings outlast the test object. SetUp does not set the limit, so without this
        // a short limit would carry over to the next test.
        MailSettings::setMailTimeLimit(0);
        unsetenv("QV_MAIL_CAPTURE_MODE");
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(0, system(command.c_str()));
        DefaultCaptureTest::TearDown();
    }

    // Reads back the stored mails. A file holds one "arg " line per argument, then a line "--",
    // then the message exactly as it was read. The directory gives the files in no fixed order, so
    // tests with several mails must not depend on it.
    std::vector<CapturedMail> mails() {
        std::vector<CapturedMail> found;
        DIR* d = opendir(dir.c_str());
        if (!d) return found;
        while (struct dirent* e = readdir(d)) {
            if (std::string(e->d_name).compare(0, 5, "mail.") != 0) continue;
            std::ifstream in(dir + "/" + e->d_name, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            std::string all = text.str();
            CapturedMail m;
            size_t at = 0;
            while (all.compare(at, 4, "arg ") == 0) {
                size_t end = all.find('\n', at);
                // For "arg -oi" at position 0 the newline is at 7, so 7 - 0 - 4 = 3 characters are
                // taken from position 4, giving "-oi".
                m.args.push_back(all.substr(at + 4, end - at - 4));
                at = end + 1;
            }
            // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
            // function that returns one.
            EXPECT_EQ(0, all.compare(at, 3, "--\n"));
            m.message = all.substr(at + 3);
            found.push_back(m);
        }
        closedir(d);
        return found;
    }

    std::string dir;
};

TEST_F(LocalMailerTest, AMailArrivesWithItsRecipientSubjectAndLines) {
    LocalMailer m;
    ASSERT_EQ(0, m.initialize("alice", "node1.example.com", "Quiverstack Problem\n"));
    m.append_line("%s", "\nQuiverstack Job Step: node1.3.0\n");
    m.append_line("\tExecutable: %s\n", "/bin/true");
    m.append_line("%s\n", ".");  // one dot alone stays mail text (-oi)
    // message() adds the missing newline, so the stored body ends with one.
    m.append_line("%s", "no line end");
    ASSERT_EQ(0, m.send());

    std::vector<CapturedMail> got = mails();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ((std::vector<std::string>{QV_MAIL_CAPTURE, "-oi", "alice@node1.example.com"}), got[0].args);
    EXPECT_EQ("alice@node1.example.com", got[0].header("To"));
    EXPECT_EQ("Quiverstack Problem", got[0].header("Subject"));
    EXPECT_FALSE(got[0].header("Date").empty());
    EXPECT_EQ("\nQuiverstack Job Step: node1.3.0\n\tExecutable: /bin/true\n.\nno line end\n", got[0].body());
}

TEST_F(LocalMailerTest, ThreeRecipientsEachGetTheMail) {
    LocalMailer m;
    // The list is split at spaces, and the one at the end makes no empty recipient. With no host
    // given, plain names stay as they are.
    ASSERT_EQ(0, m.initialize("root admin2 ops@example.com ", "", "Quiverstack Recovery\n"));
    m.append_line("%s", "The spool can be accessed again.\n\n");
    ASSERT_EQ(0, m.send());
    std::vector<CapturedMail> got = mails();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ((std::vector<std::string>{QV_MAIL_CAPTURE, "-oi", "root", "admin2", "ops@example.com"}), got[0].args);
    EXPECT_EQ("root, admin2, ops@example.com", got[0].header("To"));
}

TEST_F(LocalMailerTest, ALongRecipientListIsFoldedInTheHeader) {
    std::string list;
    std::vector<std::string> expected = {QV_MAIL_CAPTURE, "-oi"};
    for (int i = 0; i < 12; ++i) {
        // These names have 14 or 15 characters. The first header line holds four of them: 4 + 14 +
        // 3 * 16 = 66, and a fifth would make 82, more than 78.
        std::string name = "administrator" + std::to_string(i);
        list += name + " ";
        expected.push_back(name);
    }
    LocalMailer m;
    ASSERT_EQ(0, m.initialize(list.c_str(), "", "s"));
    ASSERT_EQ(0, m.send());
    std::vector<CapturedMail> got = mails();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(expected, got[0].args);
    std::string headers = got[0].message.substr(0, got[0].message.find("\n\n"));
    std::istringstream lines(headers);
    std::string line;
    while (std::getline(lines, line)) EXPECT_LE(line.size(), 78u) << line;
    std::string to = headers.substr(0, headers.find("\nSubject: "));
    EXPECT_NE(std::string::npos, to.find(",\n "));  // folded at least once
    // A fold writes a comma, a newline and a space. Removing just the newline must give back the
    // plain list separated by ", ".
    std::string unfolded, joined = "To: ";
    for (char c : to)
        if (c != '\n') unfolded += c;
    for (int i = 0; i < 12; ++i) joined += std::string(i ? ", " : "") + "administrator" + std::to_string(i);
    EXPECT_EQ(joined, unfolded);
}

TEST_F(LocalMailerTest, HostileMailsNeverReachTheMailProgram) {
    struct Hostile {
        const char* recipient;
        const char* subject;
    };
    // A line break inside a recipient or subject could start a header of its own, and a recipient
    // with a leading dash could be read as an option by the mail program.
    const Hostile cases[] = {
        {"a@b\nBcc: x", "s"},
        {"-oQ/tmp", "s"},
        {"alice", "job\nBcc: mallory@example.com"},
        {"alice", "job\r\nX: y\n"},
    };
    for (const Hostile& c : cases) {
        LocalMailer m;
        EXPECT_EQ(-1, m.initialize(c.recipient, "", c.subject)) << c.recipient;
        m.append_line("%s\n", "body");
        // A failed initialize is not enough: a caller that ignores it and goes on to add text and
        // send must be refused too.
        EXPECT_EQ(-1, m.send()) << c.recipient;
    }
    EXPECT_TRUE(mails().empty());
    // Only the bad entry of a mixed list is dropped.
    LocalMailer mixed;
    // The result is 0 as long as one usable recipient remains.
    ASSERT_EQ(0, mixed.initialize("-oQ/tmp alice", "", "s"));
    ASSERT_EQ(0, mixed.send());
    std::vector<CapturedMail> got = mails();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ((std::vector<std::string>{QV_MAIL_CAPTURE, "-oi", "alice"}), got[0].args);
}

TEST_F(LocalMailerTest, AFailingMailProgramIsLogged) {
    // The capture program inherits this variable and fails on purpose; TearDown removes it again.
    setenv("QV_MAIL_CAPTURE_MODE", "fail", 1);
    LocalMailer m;
    ASSERT_EQ(0, m.initialize("alice", "", "s"));
    EXPECT_EQ(-1, m.send());
    std::string log = capture->all();
    EXPECT_NE(std::string::npos, log.find("Mail \"s\" to alice could not be sent: " QV_MAIL_CAPTURE
                                          " exited with status 75."));
    // Output of the failing program must reach the log as well as its exit status.
    EXPECT_NE(std::string::npos, log.find("mail program: capture: failing on purpose\n"));
}

TEST_F(LocalMailerTest, AMailProgramThatHangsIsKilledAtTheLimit) {
    setenv("QV_MAIL_CAPTURE_MODE", "hang", 1);
    // One second keeps the test short.
    MailSettings::setMailTimeLimit(1);
    LocalMailer m;
    ASSERT_EQ(0, m.initialize("alice", "", "s"));
    // A body larger than any pipe buffer: the writing must not block either.
    std::string big(1 << 20, 'x');
    m.append_line("%s\n", big.c_str());
    EXPECT_EQ(-1, m.send());
    EXPECT_NE(std::string::npos, capture->all().find("did not end within 1 seconds and was killed"));
    // The killed program must not have stored a mail.
    EXPECT_TRUE(mails().empty());
}

TEST_F(LocalMailerTest, AMailProgramThatCannotRunIsLogged) {
    struct Program {
        const char* path;
        const char* logged;
    };
    // The first path is absolute and passes the check in send, so the failure shows only as exit
    // status 127 of the child. The second is refused before any child is started.
    const Program cases[] = {
        {"/nonexistent/sendmail", "could not be sent: /nonexistent/sendmail exited with status 127."},
        {"sendmail", "the mail program \"sendmail\" is not an absolute path"},
    };
    for (const Program& c : cases) {
        MailSettings::setMailProgram(c.path);
        LocalMailer m;
        ASSERT_EQ(0, m.initialize("alice", "", "s"));
        EXPECT_EQ(-1, m.send()) << c.path;
        // The capture keeps the messages of both cases, so each case looks for a text that only it
        // can produce.
        EXPECT_NE(std::string::npos, capture->all().find(c.logged)) << c.path;
    }
}

TEST_F(LocalMailerTest, ThreadsSendAtOnce) {
    const int THREADS = 4, EACH = 3;
    std::vector<std::thread> senders;
    // One counter per thread: each thread changes only its own element, so no lock is needed, and
    // the main thread reads them after joining.
    std::vector<int> failures(THREADS, 0);
    for (int t = 0; t < THREADS; ++t) {
        // The thread number is copied because the loop goes on changing it; the rest is shared by
        // reference and outlives the threads, which are joined below.
        senders.emplace_back([&, t] {
            for (int i = 0; i < EACH; ++i) {
                LocalMailer m;
                // Gives every mail its own text, such as "mail 2.1" for the second mail of the
                // third thread.
                std::string subject = "mail " + std::to_string(t) + "." + std::to_string(i);
                if (m.initialize("alice", "", subject.c_str()) != 0) ++failures[t];
                m.append_line("%s\n", subject.c_str());
                if (m.send() != 0) ++failures[t];
            }
        });
    }
    for (std::thread& s : senders) s.join();
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(0, failures[t]) << t;
    std::vector<CapturedMail> got = mails();
    ASSERT_EQ(static_cast<size_t>(THREADS * EACH), got.size());
    // Subject and body line were made from the same string, so a mismatch would mean that two
    // mails were mixed. The files may come in any order.
    for (const CapturedMail& m : got) EXPECT_EQ(m.header("Subject") + "\n", m.body());
}

}  // namespace
