/*
 * Tests printers from the single file object up to the shared default printer: stream writes, the
 * log buffer and its dump codes, switching printing off and on, and swapping the default under
 * load. Most tests attach a CaptureObj or a temporary file to a QvPrinter, send messages through
 * dprintfx or vprint, and compare what arrived. A test that installs a default printer first takes
 * its own reference, so that clearing the default does not delete the printer while the test still
 * uses it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/DefaultCapture.h"
#include "util/Dprintf.h"
#include "util/PrinterToStderr.h"
#include "util/PrinterToStdout.h"

namespace {

// A file printer object over a stream the test owns; with or without the
// write lock.
class StreamObj : public PrinterToFile {
public:
    StreamObj(FILE* stream, int withLock) : PrinterToFile(stream, "stream", withLock) {}
    int open(char*) override { return 0; }
    // Reads the lock pointer that PrinterToFile creates only for a non-zero withLock.
    bool hasWriteLock() const { return write_lock != nullptr; }
};

// The numbers count parameters from 1: the format is the third and its arguments start at the
// fourth, so the compiler checks these calls as it does printf.
__attribute__((format(printf, 3, 4))) void printVia(Printer& printer, DebugFlags flags,
                                                   const char* format, ...) {
    va_list args;
    va_start(args, format);
    printer.vprint(flags, 0, 0, format, args);
    va_end(args);
}

std::string contentsOf(FILE* stream) {
    std::string text;
    // The writes left the position at the end of the file. Rewinding is also what permits reading
    // after writing on the same stdio stream.
    rewind(stream);
    char block[4096];
    size_t n;
    while ((n = fread(block, 1, sizeof block, stream)) > 0) text.append(block, n);
    return text;
}

TEST(PrinterObjTest, FilePrintersNamesStreamsAndCopy) {
    PrinterToStdout out;
    PrinterToStderr err;
    EXPECT_STREQ(out.getName(), "stdout");
    EXPECT_STREQ(err.getName(), "stderr");
    EXPECT_EQ(out.get_fp(), stdout);
    EXPECT_EQ(err.get_fp(), stderr);
    EXPECT_EQ(out.open(nullptr), 0);
    EXPECT_EQ(err.open(nullptr), 0);
    char target[] = "/tmp/qv_log_copy";
    EXPECT_EQ(out.dcopy(target), -1);
    EXPECT_EQ(err.dcopy(target), -1);
    CaptureObj plain;
    EXPECT_EQ(plain.get_fp(), nullptr);  // the base's default
}

TEST(PrinterObjTest, WritesWithAndWithoutWriteLock) {
    for (int withLock : {0, 1}) {
        FILE* stream = tmpfile();
        ASSERT_NE(stream, nullptr);
        StreamObj obj(stream, withLock);
        EXPECT_EQ(obj.hasWriteLock(), withLock != 0);
        EXPECT_EQ(obj.dprintfx(new string("one line\n")), 9);
        // A percent sign in the text must come out unchanged, because dprintfx prints the message
        // through "%s". The result is the number of bytes written, 13 with the newline.
        EXPECT_EQ(obj.dprintfx(new string("100% literal\n")), 13);  // the text is not a format
        EXPECT_EQ(contentsOf(stream), "one line\n100% literal\n");
        // The object outlives this call by a few lines, which is fine because its destructor does
        // not touch the stream.
        fclose(stream);
    }
}

TEST(PrinterTest, DumpLogsToFileResults) {
    // The printer owns the capture object, so this raw pointer may be used only until the last
    // reference to the printer goes.
    CaptureObj* capture = new CaptureObj;
    QvPrinter* printer = new QvPrinter(capture, D_ALWAYS);
    // The test's own reference keeps the printer, and with it the capture, alive after the default
    // is cleared below.
    printer->get_ref();
    EXPECT_EQ(printer->dumpLogsToFile(), -3);  // no buffer
    printer->setLogBufferSize(4096);
    EXPECT_EQ(printer->dumpLogsToFile(), -4);  // nothing kept yet

    Printer::setDefPrinter(printer);
    dprintfx(D_LOCK, "lock detail\n");  // below the mask: only kept
    dprintfx(D_ALWAYS, "always\n");
    EXPECT_EQ(capture->all(), "always\n");
    EXPECT_TRUE(dprintf_enabled(D_LOCK));  // the buffer wants it
    EXPECT_EQ(printer->dumpLogsToFile(), 0);
    EXPECT_EQ(capture->last(),
              "======== Start of the log buffer ========\nlock detail\nalways\n"
              "======== End of the log buffer ========\n");
    EXPECT_EQ(printer->dumpLogsToFile(), -4);  // the dump emptied it

    dprintfx(D_ALWAYS, "before disable\n");
    // Disabling also ends the buffer: the dump answers -3, as if none had been set, and not -4 for
    // an empty one.
    printer->disablePrint();
    EXPECT_EQ(printer->dumpLogsToFile(), -3);
    dprintfx(D_ALWAYS, "after disable\n");
    // The last text taken is still the one from before, so neither the failed dump nor the later
    // message reached the object.
    EXPECT_EQ(capture->last(), "before disable\n");
    Printer::setDefPrinter(nullptr);
    printer->rel_ref();
}

// Printing switched off and on again: while off nothing is written or kept,
// and the object stays open; disabling afterwards still ends it for good.
TEST(PrinterTest, EnablePrintSwitchesOffAndOnAgain) {
    CaptureObj* capture = new CaptureObj;
    QvPrinter* printer = new QvPrinter(capture, D_ALWAYS);
    printer->get_ref();
    printer->setLogBufferSize(4096);
    Printer::setDefPrinter(printer);
    EXPECT_TRUE(printer->printEnabled());

    printer->enablePrint(0);
    EXPECT_FALSE(printer->printEnabled());
    EXPECT_FALSE(dprintf_enabled(D_ALWAYS));
    dprintfx(D_ALWAYS, "while off\n");
    EXPECT_TRUE(capture->taken().empty());
    // While printing is off the dump reports -3 although a buffer size was set.
    EXPECT_EQ(printer->dumpLogsToFile(), -3);

    printer->enablePrint(1);
    EXPECT_TRUE(printer->printEnabled());
    dprintfx(D_ALWAYS, "on again\n");
    EXPECT_EQ(capture->all(), "on again\n");
    EXPECT_EQ(printer->dumpLogsToFile(), 0);  // only the message after
    EXPECT_EQ(capture->last(),
              "======== Start of the log buffer ========\non again\n"
              "======== End of the log buffer ========\n");

    printer->disablePrint();
    // Enabling after disablePrint has no effect, unlike enabling after enablePrint(0).
    printer->enablePrint(1);
    EXPECT_FALSE(printer->printEnabled());
    dprintfx(D_ALWAYS, "after disable\n");
    // The two texts are "on again" and the dump; the message after disabling added none.
    EXPECT_EQ(capture->taken().size(), 2u);
    Printer::setDefPrinter(nullptr);
    printer->rel_ref();
}

TEST(PrinterTest, FullBufferKeepsTheNewestWholeLines) {
    CaptureObj* capture = new CaptureObj;
    QvPrinter printer(capture, 0);  // writes nothing but D_ALWAYS, keeps all
    // Each line takes 14 bytes with its newline. Two lines need 28 and fit in 40, three would need
    // 42, so only numbers 8 and 9 remain.
    printer.setLogBufferSize(40);
    for (int i = 0; i < 10; i++) printVia(printer, D_LOCK, "line number %d\n", i);
    EXPECT_TRUE(capture->taken().empty());
    EXPECT_EQ(printer.dumpLogsToFile(), 0);
    EXPECT_EQ(capture->last(),
              "======== Start of the log buffer ========\nline number 8\nline number 9\n"
              "======== End of the log buffer ========\n");
    // One message longer than the buffer: only its last whole line is kept.
    printVia(printer, D_LOCK, "%d: a long first line that does not fit at all\nshort tail\n", 1);
    EXPECT_EQ(printer.dumpLogsToFile(), 0);
    EXPECT_EQ(capture->last(),
              "======== Start of the log buffer ========\nshort tail\n"
              "======== End of the log buffer ========\n");
}

// Several threads write through one default printer while another keeps
// swapping the default between two printers: every line arrives whole, and
// no printer is used after its last reference went.
TEST(PrinterTest, ConcurrentMessagesNeverInterleaveWithinALine) {
    pointCatalogsAtBuildTree();
    std::vector<FILE*> streams;
    std::vector<QvPrinter*> printers;
    for (int i = 0; i < 2; i++) {
        FILE* stream = tmpfile();
        ASSERT_NE(stream, nullptr);
        streams.push_back(stream);
        // The object gets a write lock because several threads can write to the same stream at
        // once.
        QvPrinter* p = new QvPrinter(new StreamObj(stream, 1), D_ALWAYS);
        p->catalog("quivr.cat", "qvtest", 0);
        // Held until the end of the test, so a printer that is swapped out as default is not
        // deleted and can be installed again.
        p->get_ref();
        printers.push_back(p);
    }
    Printer::setDefPrinter(printers[0]);
    const int threads = 8, lines = 300;
    std::string filler(700, 'x');  // longer than the formatter's stack buffer
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        // The thread number is copied because the loop changes it. The line count needs no
        // capture, being a constant known at compile time.
        workers.emplace_back([t, &filler] {
            for (int i = 0; i < lines; i++) {
                // Odd numbers send the long formatted line and even numbers the catalog text, so
                // each thread sends 150 of each kind.
                if (i % 2)
                    dprintfx(D_ALWAYS, "thread %d line %d %s end\n", t, i, filler.c_str());
                else  // catalog texts looked up from every thread at once
                    dprintfx(D_ALWAYS | D_CATALOG, 29, 107, "%1$s: built-in %2$d\n", "cat", t * 1000 + i);
            }
        });
    }
    std::thread swapper([&printers] {
        for (int i = 0; i < 200; i++) Printer::setDefPrinter(printers[i % 2]);
    });
    for (std::thread& w : workers) w.join();
    swapper.join();
    // Drops the reference held through the default, so that the test's own reference is the last
    // one when the counts are checked below.
    Printer::setDefPrinter(nullptr);

    int plain = 0, fromCatalog = 0;
    for (FILE* stream : streams) {
        std::string text = contentsOf(stream);
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            // Text after the last newline would be a message that was cut off.
            ASSERT_NE(end, std::string::npos);
            std::string line = text.substr(at, end - at);
            at = end + 1;
            int t, i, n;
            char tail[8];
            // The run of x characters is matched but not stored, so a full match counts three
            // values. The width 3 keeps the last word within its array.
            if (sscanf(line.c_str(), "thread %d line %d %*[x] %3s", &t, &i, tail) == 3) {
                // The 1 is the space before the filler and the 4 is " end". Comparing the whole
                // length finds lost or extra filler that the scan would accept.
                EXPECT_EQ(line.size(), std::string("thread ").size() +
                                           std::to_string(t).size() + std::string(" line ").size() +
                                           std::to_string(i).size() + 1 + filler.size() + 4)
                    << line;
                EXPECT_STREQ(tail, "end");
                plain++;
            } else if (sscanf(line.c_str(), "cat: 2539-477 Cannot fork child process. errno = %d",
                              &n) == 1) {
                // Only the catalog's own text counts here. A failed lookup would print the
                // built-in text and land in the failure branch.
                fromCatalog++;
            } else {
                ADD_FAILURE() << "torn line: " << line.substr(0, 80);
            }
        }
        fclose(stream);
    }
    // 8 threads with 300 lines each make 2400 messages, so 1200 of each kind must be found over
    // both streams together.
    EXPECT_EQ(plain, threads * lines / 2);
    EXPECT_EQ(fromCatalog, threads * lines / 2);
    // A result of 0 shows that the swapping left no reference behind.
    for (QvPrinter* p : printers) EXPECT_EQ(p->rel_ref(), 0);
}

}  // namespace
