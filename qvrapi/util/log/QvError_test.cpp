/*
 * Checks that a chain of QvError objects survives being thrown as a pointer and reads correctly
 * when explained, that catalog texts fall back to the built-in format, and how a system log entry
 * is laid out. The QvError tests use the fixture's capture to see what explain logs.
 */
#include <gtest/gtest.h>

#include "support/DefaultCapture.h"
#include "util/Dprintf.h"
#include "util/QvError.h"
#include "util/ZUXErrorLog.h"

namespace {

class QvErrorTest : public DefaultCaptureTest {};

// Throws an outer error whose cause was made with the short constructor, which sets the code to
// -1. The catcher must delete the pointer it receives.
void copyFails(const char* from) {
    QvError* cause = new QvError("%1$s is unable to open input file %2$s, errno = %3$ld (%4$s).\n",
                                 "qvuserproxy", from, 2L, "No such file or directory");
    throw new QvError(5, D_MULTICLUSTER | D_FULLDEBUG | D_NOHEADER, QvError::SEVERROR, cause,
                      "Transfer of %s failed.", from);
}

TEST_F(QvErrorTest, ThrownAsPointerAndExplainedByTheCatcher) {
    try {
        copyFails("/tmp/in");
        FAIL() << "nothing thrown";
    } catch (QvError* error) {
        EXPECT_EQ(error->code(), 5);
        EXPECT_EQ(error->severity(), QvError::SEVERROR);
        EXPECT_EQ(error->flags(), D_MULTICLUSTER | D_FULLDEBUG | D_NOHEADER);
        ASSERT_NE(error->cause(), nullptr);
        EXPECT_EQ(error->cause()->code(), -1);
        string message("prefix: ");
        error->explain(message);
        // The outer text has no newline, so explain adds one before the cause. The text already in
        // the string is kept.
        EXPECT_STREQ(message.c_str(),
                     "prefix: Transfer of /tmp/in failed.\nqvuserproxy is unable to open input file "
                     "/tmp/in, errno = 2 (No such file or directory).\n");
        error->explain(D_ALWAYS);
        EXPECT_EQ(capture->last(),
                  "Transfer of /tmp/in failed.\nqvuserproxy is unable to open input file /tmp/in, "
                  "errno = 2 (No such file or directory).\n");
        delete error;  // and its cause with it
    }
    QvError::explain(nullptr, D_ALWAYS);  // nothing to say
    // Still one message: the whole chain was logged in a single call and the null error logged
    // nothing.
    EXPECT_EQ(capture->taken().size(), 1u);
}

TEST_F(QvErrorTest, CatalogTextWithBuiltInFallback) {
    QvError found(0, 3, QvError::SEVWARNING, nullptr, 29, 1, "built-in %1$s", "qvtest");
    EXPECT_STREQ(found.text().c_str(), "qvtest: Filter prevented transaction from executing.\n");
    // Message 998 is not in the catalog, so the built-in format is used with the same argument.
    QvError missing(0, 3, QvError::SEVWARNING, nullptr, 29, 998, "built-in %1$s", "qvtest");
    EXPECT_STREQ(missing.text().c_str(), "built-in qvtest");
}

TEST(ZUXErrorLogTest, EntryNamesCodeCallSiteAndVersion) {
    set_dprintf_command("Quivr_master");
    string entry = ZUXErrorLogEntry(0x7E329831, "Master.cpp", 120, "1.0.0",
                                    "MASTER not specified in config file. Exiting");
    EXPECT_STREQ(entry.c_str(),
                 "Quivr_master: error 0x7E329831: MASTER not specified in config file. Exiting "
                 "(Master.cpp, line 120, version 1.0.0)");
    entry = ZUXErrorLogEntry(987100478u, nullptr, 0, nullptr, nullptr);
    EXPECT_STREQ(entry.c_str(), "Quivr_master: error 0x3AD5F53E:  (?, line 0, version ?)");
    ZUXErrorLog(2117244977u, __FILE__, __LINE__, "test", "written to the system log");
    // The command name is shared by the whole program, so it is set again for the tests that
    // follow.
    set_dprintf_command("Quiverstack");
}

}  // namespace
