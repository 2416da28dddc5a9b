#include <gtest/gtest.h>

#include "support/DefaultCapture.h"
#include "util/Dprintf.h"
#include "util/NotImplemented.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

class DprintfTest : public DefaultCaptureTest {};

TEST_F(DprintfTest, CatalogTextReplacesTheBuiltInTextWhenItFits) {
    struct Case {
        int set, number;
        const char* builtIn;
        const char* expected;
    };
    // 29/1 and 1/8 are in quivr.cat with other texts than the built-in ones
    // given here; 29/107 converts %2$d where the built-in text has %2$s.
    const Case cases[] = {
        {29, 1, "built-in %1$s\n", "qvtest: Filter prevented transaction from executing.\n"},
        {29, 999, "missing number %1$s\n", "missing number qvtest\n"},
        {77, 1, "missing set %1$s\n", "missing set qvtest\n"},
        {29, 107, "%1$s: cannot fork, %2$s\n", "qvtest: cannot fork, second\n"},
    };
    for (const Case& c : cases) {
        dprintfx(D_ALWAYS | D_CATALOG, c.set, c.number, c.builtIn, "qvtest", "second");
        EXPECT_EQ(capture->last(), c.expected) << c.set << "/" << c.number;
    }
}

TEST_F(DprintfTest, PositionalArgumentsInCatalogAndBuiltInTexts) {
    // The built-in text names the arguments the other way round; the
    // catalog's order wins.
    dprintfx(D_ALWAYS | D_NOHEADER | D_CATALOG, 1, 8, "%2$s|%1$s", "sched-1.0\n", "resmgr-2.0\n");
    EXPECT_EQ(capture->last(),
              "Quiverstack cannot start because different versions of the scheduler and resource "
              "manager are installed on this machine:\n\tScheduler version = sched-1.0\n"
              "\tResource manager version = resmgr-2.0\n");
    dprintfx(D_ALWAYS, "%2$s-%1$s:%3$d\n", "a", "b", 3);
    EXPECT_EQ(capture->last(), "b-a:3\n");
    // The plain form never reads a catalog, whatever its flags say.
    dprintfx(D_ALWAYS | D_CATALOG, "plain %s\n", "text");
    EXPECT_EQ(capture->last(), "plain text\n");
}

TEST_F(DprintfTest, MissingCatalogGivesBuiltInTexts) {
    EXPECT_EQ(printer->catalog("no_such_catalog.cat", "qvtest", 0), (nl_catd)-1);
    dprintfx(D_ALWAYS | D_CATALOG, 29, 1, "built-in %1$s\n", "qvtest");
    EXPECT_EQ(capture->last(), "built-in qvtest\n");
    // Both catalogs of the system are built and found.
    EXPECT_NE(printer->catalog("quivr_resmgr.cat", "qvtest", 0), (nl_catd)-1);
    EXPECT_NE(printer->catalog("quivr.cat", "qvtest", 0), (nl_catd)-1);
    EXPECT_STREQ(printer->programName(), "qvtest");
}

TEST_F(DprintfTest, MaskDecidesWhichMessagesAreWritten) {
    struct Case {
        DebugFlags mask, flags;
        bool written;
    };
    const Case cases[] = {
        {0x20, 0x20, true},
        {0x20, 0x40, false},
        {0x80000000, D_ALWAYS, true},  // always, whatever the mask
        {0x80000000, 0x80000003, true},
        {0x80000000, 0x20002, false},
        {0x100000, 0x20000100000ULL, true},  // any one bit suffices
        {0x100000000000ULL, 0x100000000000ULL, true},
        {0x100000000000ULL, 0x800000000ULL, false},
        {0x2, 0x2, false},    // D_NOHEADER only shapes a message
        {0x80, 0x88, false},  // so does D_CATALOG
        {0x8, 0x88, true},
        {0, 0x40, false},
    };
    for (const Case& c : cases) {
        printer->setFlags(c.mask);
        size_t before = capture->taken().size();
        EXPECT_EQ(dprintf_enabled(c.flags), c.written) << std::hex << c.mask << " " << c.flags;
        dprintfx(c.flags, "message\n");
        EXPECT_EQ(capture->taken().size() - before, c.written ? 1u : 0u)
            << std::hex << c.mask << " " << c.flags;
    }
}

TEST_F(DprintfTest, ToBufReplacesTheTextAndWritesNothing) {
    string buf("old text");
    EXPECT_EQ(dprintfToBuf(buf, D_NOHEADER | D_CATALOG, 29, 1, "built-in %1$s", "qvtest"),
              (int)strlen("qvtest: Filter prevented transaction from executing.\n"));
    EXPECT_STREQ(buf.c_str(), "qvtest: Filter prevented transaction from executing.\n");
    dprintfToBuf(buf, D_NOHEADER, "%s+%s", buf.c_str(), "more");  // its own text as an argument
    EXPECT_STREQ(buf.c_str(), "qvtest: Filter prevented transaction from executing.\n+more");
    // Both sentences formatted one after the other: the second replaces the first.
    dprintfToBuf(buf, D_NOHEADER | D_CATALOG, 20, 901, "Hard limit exceeded. ");
    dprintfToBuf(buf, D_NOHEADER | D_CATALOG, 20, 902, "Soft limit exceeded. ");
    EXPECT_STREQ(buf.c_str(), "Soft limit exceeded. ");
    EXPECT_TRUE(capture->taken().empty());
}

TEST_F(DprintfTest, DefaultSlotHoldsItsOwnReference) {
    bool gone = false;
    QvPrinter* other = new QvPrinter(new CaptureObj(&gone), D_ALWAYS);
    // A start-up printer: one reference taken by its maker, made the
    // default, then the maker's reference released; it stays in use.
    EXPECT_EQ(other->get_ref(), 1);
    Printer::setDefPrinter(other);
    EXPECT_EQ(other->rel_ref(), 1);
    EXPECT_EQ(Printer::defPrinter(), other);
    dprintfx(D_ALWAYS, "to the other printer\n");
    EXPECT_EQ(static_cast<CaptureObj*>(other->printerObj())->last(), "to the other printer\n");

    // getDefPrinter takes a reference for the caller; detaching and
    // re-attaching around some work keeps the printer alive.
    Printer* held = Printer::getDefPrinter();
    ASSERT_EQ(held, other);
    Printer::setDefPrinter(nullptr);
    EXPECT_FALSE(gone);
    EXPECT_EQ(Printer::getDefPrinter(), nullptr);
    EXPECT_FALSE(dprintf_enabled(D_ALWAYS));
    dprintfx(D_ALWAYS, "nowhere\n");  // detached: nothing is written
    Printer::setDefPrinter(held);
    held->rel_ref();
    EXPECT_EQ(static_cast<CaptureObj*>(other->printerObj())->taken().size(), 1u);

    // Replacing the default releases the slot's reference: the last one.
    Printer::setDefPrinter(printer = new QvPrinter(capture = new CaptureObj, D_ALWAYS));
    EXPECT_TRUE(gone);
}

// Only the default printer's mask counts, whichever printer's mask changes
// and whichever printer is made the default.
TEST_F(DprintfTest, MaskOfTheCurrentDefaultDecidesAfterEveryChange) {
    printer->get_ref();  // kept while another printer is the default
    QvPrinter* other = new QvPrinter(new CaptureObj, D_ALWAYS);
    other->get_ref();
    CaptureObj* otherCapture = static_cast<CaptureObj*>(other->printerObj());

    other->setFlags(D_LOCK | D_ROUTE);  // not the default: changes nothing
    EXPECT_FALSE(dprintf_enabled(D_ROUTE));
    dprintfx(D_ROUTE, "lost\n");

    printer->setFlags(D_STREAM);  // the default reconfigured
    EXPECT_TRUE(dprintf_enabled(D_STREAM));
    dprintfx(D_STREAM, "streamed\n");

    Printer::setDefPrinter(other);
    EXPECT_FALSE(dprintf_enabled(D_STREAM));
    EXPECT_TRUE(dprintf_enabled(D_ROUTE));
    dprintfx(D_STREAM, "lost\n");
    dprintfx(D_ROUTE, "routed\n");

    other->setFlags(D_STREAM);  // reconfigured while it is the default
    EXPECT_FALSE(dprintf_enabled(D_ROUTE));
    dprintfx(D_ROUTE, "lost\n");
    dprintfx(D_STREAM, "streamed too\n");

    Printer::setDefPrinter(printer);
    printer->setFlags(D_ALWAYS);
    EXPECT_FALSE(dprintf_enabled(D_STREAM));
    dprintfx(D_STREAM, "lost\n");

    ASSERT_EQ(capture->taken().size(), 1u);
    EXPECT_EQ(capture->taken()[0], "streamed\n");
    ASSERT_EQ(otherCapture->taken().size(), 2u);
    EXPECT_EQ(otherCapture->taken()[0], "routed\n");
    EXPECT_EQ(otherCapture->taken()[1], "streamed too\n");
    other->rel_ref();
    printer->rel_ref();
}

// A default with a log buffer keeps every message, so none may be skipped;
// a disabled default wants none.
TEST_F(DprintfTest, LogBufferAndDisablingAreSeenByTheQuickTest) {
    printer->get_ref();
    QvPrinter* buffered = new QvPrinter(new CaptureObj, D_ALWAYS);
    buffered->setLogBufferSize(4096);
    Printer::setDefPrinter(buffered);
    EXPECT_TRUE(dprintf_enabled(D_ROUTE));
    dprintfx(D_ROUTE, "kept only\n");
    dprintfx(D_NOHEADER, "kept too\n");
    buffered->disablePrint();
    EXPECT_FALSE(dprintf_enabled(D_ALWAYS));
    dprintfx(D_ALWAYS, "lost\n");
    EXPECT_TRUE(static_cast<CaptureObj*>(buffered->printerObj())->taken().empty());

    Printer::setDefPrinter(printer);
    EXPECT_TRUE(dprintf_enabled(D_ALWAYS));
    EXPECT_FALSE(dprintf_enabled(D_ROUTE));
    printer->rel_ref();
}

// A call still to come says so at D_ALWAYS, whatever else the mask holds,
// and the answering form hands back the caller's failure value.
TEST_F(DprintfTest, NotImplementedLogsTheCallAtAlways) {
    notImplemented("Step::createAcctKey");
    EXPECT_EQ(capture->last(), "NOT IMPLEMENTED: Step::createAcctKey\n");
    EXPECT_EQ(notImplemented("WmJob::deleteClusterFiles", -1), -1);
    EXPECT_EQ(capture->last(), "NOT IMPLEMENTED: WmJob::deleteClusterFiles\n");
}

// Messages from several threads while the mask and the default change: each
// message is written or not, whole, and the last configuration holds.
TEST_F(DprintfTest, ReconfigurationWhileOtherThreadsPrint) {
    printer->get_ref();
    QvPrinter* other = new QvPrinter(new CaptureObj, D_ALWAYS);
    other->get_ref();
    std::atomic<bool> stop{false};
    std::vector<std::thread> printers;
    for (int t = 0; t < 4; t++)
        printers.emplace_back([&stop] {
            while (!stop.load()) {
                dprintfx(D_ROUTE, "%s\n", "routed");
                dprintfx(D_LOCK, "%s\n", "locked");
            }
        });
    for (int i = 0; i < 2000; i++) {
        printer->setFlags(i % 2 ? D_ROUTE : D_ALWAYS);
        other->setFlags(i % 3 ? D_LOCK : D_ALWAYS);
        Printer::setDefPrinter(i % 5 ? printer : other);
    }
    Printer::setDefPrinter(printer);
    printer->setFlags(D_LOCK);
    stop.store(true);
    for (std::thread& t : printers) t.join();
    for (const std::string& line : capture->taken())
        EXPECT_TRUE(line == "routed\n" || line == "locked\n") << line;
    size_t before = capture->taken().size();
    dprintfx(D_ROUTE, "routed\n");
    dprintfx(D_LOCK, "locked\n");
    ASSERT_EQ(capture->taken().size(), before + 1);
    EXPECT_EQ(capture->taken().back(), "locked\n");
    other->rel_ref();
    printer->rel_ref();
}

}  // namespace
