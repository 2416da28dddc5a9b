// The fixture of the tests that run the real keyboard idle daemon: hostA
// (the test) and hostB, whose fake start daemon takes the activity
// datagrams on its Unix datagram socket in a communication folder of the
// test's own. The test process moves into network and mount namespaces of
// its own first, so that display ":0" (its abstract socket and, under a
// private /tmp/.X11-unix, its socket file) is the test's Xvfb. As root
// with Xvfb installed; skipped otherwise.
#ifndef QV_KBDD_KBDD_RUN_TEST_H
#define QV_KBDD_KBDD_RUN_TEST_H

#include <string>

#include "FakeStartdCluster.h"

// Xlib's macros would clash with the test framework's names: its display
// type is named here alone.
struct _XDisplay;

namespace kbddtest {

const char* const HOST = "hostB";

class KbddRunTest : public qvharness::FakeStartdCluster {
public:
    KbddRunTest() : FakeStartdCluster(1) {}

    void SetUp() override;
    void TearDown() override;

    // Starts Xvfb on ":0"; true once a client can connect.
    bool startDisplay();
    // Ends Xvfb (SIGKILL) after giving up the test's own connection.
    void killDisplay();
    // Moves the pointer through the XTest extension, as a user would.
    bool movePointer();

    pid_t startKbdd();
    std::string kbddLog() const { return tree.log() + "/KbddLog"; }
    bool logHas(const std::string& text, int ms) const;
    int logCount(const std::string& text) const;
    size_t datagrams() const { return fakes.keyboardDatagrams(HOST).size(); }
    // The fake's journal and the daemon's log, for a failure's message.
    std::string shown() const;

    std::string comm;
    pid_t xvfb = -1;
    struct _XDisplay* display = nullptr;  // the test's own connection, for XTest
    int moves = 0;
};

}  // namespace kbddtest

#endif
