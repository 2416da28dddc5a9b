// The descriptor-passing listener's own failures, driven inside the test:
// a listener whose accept fails is closed and made anew at its path.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "StarterInProcess.h"
#include "fwork/QvSocket.h"
#include "support/CapturePrinter.h"
#include "support/ScratchDir.h"

namespace {

// Opens the listener in a scratch directory, breaks its socket and calls the connection handler
// directly. It then checks the log, the socket file and a real client connection, and finally that
// a null argument is refused.
TEST(BaseSocketTest, AListenerWhoseAcceptFailsIsMadeAnew) {
    ScratchDir dir;
    InProcessStarter* starter = &testStarter();
    // Set before the listener is enabled, because its path is built under this directory.
    starter->comm = dir.root();
    string msg;
    ASSERT_EQ(0, starter->enableBaseUnixSocket(msg)) << msg.c_str();
    std::string path = dir.root() + "/." + std::to_string(getpid()) + "_pos_sun";
    EXPECT_EQ(path, starter->base_listen_info.path().c_str());
    // Not touched again after the handler runs, since the listener replaces this socket.
    QvSocket* first = starter->base_listen_info.listeningSocket();
    ASSERT_NE(nullptr, first);

    // Shut down under it, the listener's accept fails.
    first->shutdownBoth();
    CapturedDefault captured(D_ALWAYS);
    starter->startBaseUnixConnection(&starter->base_listen_info);
    CapturePrinter& log = captured.log();
    EXPECT_EQ(1, log.count("Accept on unix domain socket for path, " + path + ", failed.")) << log.all();
    EXPECT_EQ(0, log.count("Unable to reestablished")) << log.all();
    ASSERT_NE(nullptr, starter->base_listen_info.listeningSocket()) << log.all();
    struct stat after;
    // lstat looks at the entry itself, so a symbolic link to a socket would not pass.
    ASSERT_EQ(0, lstat(path.c_str(), &after));
    EXPECT_TRUE(S_ISSOCK(after.st_mode));
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un at = {};
    at.sun_family = AF_UNIX;
    snprintf(at.sun_path, sizeof(at.sun_path), "%s", path.c_str());
    // Connecting needs only a listening socket with room in its queue, so no accept has to run.
    EXPECT_EQ(0, connect(s, reinterpret_cast<struct sockaddr*>(&at), sizeof(at))) << "it listens again";
    close(s);

    EXPECT_EQ(-1, starter->enableMasterListenSocket(nullptr));
    starter->base_listen_info.close();
}

}  // namespace
