/*
 * Runs LogFile against real files in a temporary directory made for each test, and reads the
 * results back from disk. The tests cover rotation by size, truncating or appending on open,
 * refused paths, and a printer that writes headers and keeps a log buffer.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "support/DefaultCapture.h"
#include "util/Dprintf.h"
#include "util/LogFile.h"

namespace {

// A file that cannot be opened reads as empty text.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Removes the "MM/DD HH:MM:SS " header from the lines that have one and
// counts them.
std::string withoutHeaders(const std::string& text, int* headers) {
    // A 'd' stands for any digit and other characters for themselves. sizeof counts the final NUL,
    // hence the - 1 that gives 15 characters.
    static const char shape[] = "dd/dd dd:dd:dd ";
    std::string out;
    *headers = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // Moves past the newline so it stays with its line; a last line without one runs to the
        // end of the text.
        end = (end == std::string::npos) ? text.size() : end + 1;
        std::string line = text.substr(at, end - at);
        bool stamped = line.size() >= sizeof shape - 1;
        for (size_t i = 0; stamped && i < sizeof shape - 1; i++)
            stamped = (shape[i] == 'd') ? isdigit((unsigned char)line[i]) != 0 : line[i] == shape[i];
        if (stamped) {
            (*headers)++;
            line = line.substr(sizeof shape - 1);
        }
        out += line;
        at = end;
    }
    return out;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/qv_logfile_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        log = dir + "/Quivr_test.log";
    }
    void TearDown() override {
        // rmdir removes only an empty directory, so every file a test may have made goes first;
        // unlinking an absent one just fails.
        for (const std::string& f : {log, log + ".old", dir + "/elsewhere"}) unlink(f.c_str());
        rmdir(dir.c_str());
    }
    // dprintfx deletes the message it is given, so the string must come from new.
    int write(LogFile& file, const std::string& text) { return file.dprintfx(new string(text.c_str())); }

    std::string dir, log;
};

TEST_F(LogFileTest, RotatesToOldWhenTheNextMessageWouldPassTheMaximum) {
    LogFile file(log.c_str(), 100, 0);
    ASSERT_EQ(file.open(nullptr), 0);
    std::string a(39, 'a'), b(39, 'b'), c(39, 'c'), d(39, 'd');
    EXPECT_EQ(write(file, a + "\n"), 40);
    // 40 + 40 = 80 stays within 100, so there is no rotation yet.
    EXPECT_EQ(write(file, b + "\n"), 40);
    EXPECT_FALSE(exists(log + ".old"));
    EXPECT_EQ(write(file, c + "\n"), 40);  // 120 > 100: rotate first
    EXPECT_EQ(readFile(log + ".old"), a + "\n" + b + "\n");
    EXPECT_EQ(readFile(log), c + "\n");
    EXPECT_EQ(file.size(), 40);
    EXPECT_EQ(write(file, d + "\n"), 40);
    EXPECT_EQ(write(file, a + "\n"), 40);  // the second rotation replaces the old file
    EXPECT_EQ(readFile(log + ".old"), c + "\n" + d + "\n");
    EXPECT_EQ(readFile(log), a + "\n");
    // One message above the maximum goes whole into a fresh file, once.
    std::string big(250, 'z');
    // The log holds 40 bytes, so 40 + 250 forces a rotation, after which the message is written
    // unsplit. The next one rotates again, as 250 + 5 is also above 100.
    EXPECT_EQ(write(file, big), 250);
    EXPECT_EQ(readFile(log), big);
    EXPECT_EQ(write(file, "next\n"), 5);
    EXPECT_EQ(readFile(log), "next\n");
}

TEST_F(LogFileTest, TruncateOnOpenOrAppend) {
    for (int trunc : {0, 1}) {
        {
            std::ofstream(log) << "earlier run\n";
        }
        // A maximum of 0 turns rotation off.
        LogFile file(log.c_str(), 0, trunc);
        ASSERT_EQ(file.open(nullptr), 0);
        // "earlier run\n" is 12 bytes, which an appending open counts as the current size.
        EXPECT_EQ(file.size(), trunc ? 0 : 12);
        write(file, "this run\n");
        EXPECT_EQ(readFile(log), trunc ? "this run\n" : "earlier run\nthis run\n");
        char target[] = "/tmp/x";
        EXPECT_EQ(file.dcopy(target), -1);
        EXPECT_EQ(file.getName(), log);
    }
}

TEST_F(LogFileTest, RefusesALinkAtItsPathAndAMissingDirectory) {
    std::string target = dir + "/elsewhere";
    // The link's target does not exist, so an open that followed the link would create it; the
    // exists check below would catch that.
    ASSERT_EQ(symlink(target.c_str(), log.c_str()), 0);
    errno = 0;
    EXPECT_EQ(LogFile::openPrinter(log.c_str(), D_ALWAYS, 0, 0, 0), nullptr);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(exists(target));
    unlink(log.c_str());
    errno = 0;
    EXPECT_EQ(LogFile::openPrinter((dir + "/no/such/dir.log").c_str(), D_ALWAYS, 0, 0, 0), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // Messages to a log that cannot be written are dropped, and still freed.
    LogFile unopened((dir + "/no/such/dir.log").c_str(), 0, 0);
    EXPECT_EQ(write(unopened, "lost\n"), -1);
}

TEST_F(LogFileTest, PrinterFromSettingsWritesTimeHeaderAndKeepsABuffer) {
    DebugFlags flags = 0;
    ASSERT_EQ(parseDebugFlags("D_LOCK", &flags), 0);
    QvPrinter* printer = LogFile::openPrinter(log.c_str(), flags, 65536, 1024, 1);
    ASSERT_NE(printer, nullptr);
    // The test's own reference keeps the printer alive when setDefPrinter(nullptr) gives up the
    // default slot's reference.
    printer->get_ref();
    Printer::setDefPrinter(printer);
    dprintfx(D_LOCK, "LOCK: traced\n");
    // D_FULLDEBUG is not among the printer's flags, so this message reaches the buffer but not the
    // file until the dump.
    dprintfx(D_FULLDEBUG, "only in the buffer\n");
    // Both pieces carry D_NOHEADER, so no time stamp lands in the middle of the joined line.
    dprintfx(D_ALWAYS | D_NOHEADER, "bare ");
    dprintfx(D_ALWAYS | D_NOHEADER, "line\n");
    EXPECT_EQ(printer->dumpLogsToFile(), 0);
    Printer::setDefPrinter(nullptr);
    printer->rel_ref();

    int headers = 0;
    EXPECT_EQ(withoutHeaders(readFile(log), &headers),
              "LOCK: traced\n"
              "bare line\n"
              "======== Start of the log buffer ========\n"
              "LOCK: traced\n"
              "only in the buffer\n"
              "bare line\n"
              "======== End of the log buffer ========\n");
    // The traced line is stamped in the log and again in the dump, and the buffer-only line once;
    // the bare line and the two banners have no stamp.
    EXPECT_EQ(headers, 3);
}

}  // namespace
