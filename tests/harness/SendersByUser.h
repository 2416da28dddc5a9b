// The test's senders of orders to a daemon by user: the test's own
// (root, a daemon), the administrator ("daemon", named on QUIVR_ADMIN) or
// an ordinary user ("nobody"), each on a thread of its own.
#ifndef QV_TESTS_HARNESS_SENDERS_BY_USER_H
#define QV_TESTS_HARNESS_SENDERS_BY_USER_H

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace qvharness {

enum Who { DAEMON_USER, ADMINISTRATOR, ORDINARY_USER };
const char* const ADMINISTRATOR_NAME = "daemon";
const char* const ORDINARY_NAME = "nobody";

// Runs `exchange` as `who`: a raw call changes the calling thread's ids
// only, and the saved id 0 takes them back.
inline void runAs(Who who, const std::function<void()>& exchange) {
    if (who == DAEMON_USER) {
        exchange();
        return;
    }
    struct passwd* pw = getpwnam(who == ADMINISTRATOR ? ADMINISTRATOR_NAME : ORDINARY_NAME);
    ASSERT_NE(nullptr, pw);
    uid_t uid = pw->pw_uid;
    std::thread user([&] {
        ASSERT_EQ(0, syscall(SYS_setresuid, uid, uid, 0));
        exchange();
        syscall(SYS_setresuid, 0, 0, 0);
    });
    user.join();
}

}  // namespace qvharness

#endif
