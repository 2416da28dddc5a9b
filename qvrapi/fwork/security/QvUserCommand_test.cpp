// The user a user command acts for, on streams whose identity is set as the
// credential layer sets it: an ordinary user naming root or an administrator
// in its request stays itself and gets no administrator rights; a daemon
// acts for the user it names; a refused or missing identity is no user.
#include <gtest/gtest.h>

#include "fwork/QvStream.h"
#include "fwork/QvUserCommand.h"
#include "fwork/SecurityCredentials.h"
#include "fwork/SecurityUsers.h"

namespace {

struct Order : QvUserCommand {
    Order(QvStream& s) : QvUserCommand(s, nullptr) {}
    void do_command() override {}
    string stepOwner(Step*) override { return owner; }
    string owner = "nobody";
};

TEST(QvUserCommandTest, TheCheckedUserComesFromTheVerifiedIdentity) {
    SecurityUsers::install({"root"}, "quivr");
    SecurityCredentials::enable(true);
    struct Case {
        const char* what;
        int state;  // 0 unchecked, 1 verified as uid/name below, 2 refused
        uid_t uid;
        const char* verified;
        const char* requested;
        int valid;
        const char* acting;
        int permission;
    } cases[] = {
        {"user naming root", 1, 65534, "nobody", "root", 1, "nobody", 1},
        {"user naming nobody", 1, 65534, "nobody", "nobody", 1, "nobody", 1},
        {"daemon relaying nobody", 1, 0, "root", "nobody", 1, "nobody", 1},
        {"daemon relaying root", 1, 0, "root", "root", 1, "root", 2},
        {"daemon relaying a stranger", 1, 0, "root", "no-such-user-here", 0, "", 0},
        {"refused connection", 2, 0, "", "root", 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        datum data = {nullptr, 0};
        QvStream stream(&data, XDR_DECODE);
        if (c.state == 1) stream.verifiedIdentity(c.uid, c.uid, string(c.verified));
        if (c.state == 2) stream.refuseIdentity();
        Order order(stream);
        order.CmdUser = c.requested;
        EXPECT_EQ(c.valid, order.initialize_for_usercommand(nullptr));
        EXPECT_EQ(string(c.acting), order.userName());
        string user = c.requested;
        EXPECT_EQ(c.permission, order.check_permission(user, nullptr));
    }
    SecurityCredentials::enable(true);  // the default
    SecurityUsers::install({}, "quivr");
}

}  // namespace
