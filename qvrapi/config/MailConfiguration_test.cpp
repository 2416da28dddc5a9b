/*
 * Checks that the three mail keywords reach MailSettings, and that applying a configuration
 * without them restores the defaults.
 */
#include "config/MailConfiguration.h"

#include <gtest/gtest.h>

#include "support/ConfigFixtures.h"
#include "util/MailSettings.h"

TEST(MailConfigurationTest, SettingsReachTheMailFamilyAndDefaultsComeBack) {
    ScratchDir dir;
    ReadResult set = readWritten(dir,
                                 "MAIL_PROGRAM = /usr/lib/capture-mail\n"
                                 "MAIL_TIME_LIMIT = 5\n"
                                 "RAS_INTERPRETER = /opt/python/bin/python3\n");
    ASSERT_TRUE(set.config) << set.errors;
    // MailSettings is shared by the whole process, so these values stay in force until the second
    // apply below replaces them.
    applyMailConfiguration(*set.config);
    EXPECT_STREQ(MailSettings::mailProgram().c_str(), "/usr/lib/capture-mail");
    EXPECT_EQ(MailSettings::mailTimeLimit(), 5);
    EXPECT_STREQ(MailSettings::rasInterpreter().c_str(), "/opt/python/bin/python3");

    // A reconfiguration that no longer names them puts the defaults back.
    ReadResult unset = readWritten(dir, "SCHEDD_INTERVAL = 30\n");
    ASSERT_TRUE(unset.config) << unset.errors;
    // Works because each setter is called on every apply, with the default text or number when the
    // keyword is absent.
    applyMailConfiguration(*unset.config);
    EXPECT_STREQ(MailSettings::mailProgram().c_str(), MailSettings::DEFAULT_MAIL_PROGRAM);
    EXPECT_EQ(MailSettings::mailTimeLimit(), (int)MailSettings::DEFAULT_MAIL_TIME_LIMIT);
    EXPECT_STREQ(MailSettings::rasInterpreter().c_str(), MailSettings::DEFAULT_RAS_INTERPRETER);
}
