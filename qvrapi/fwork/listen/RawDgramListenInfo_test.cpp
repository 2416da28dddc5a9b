// The raw datagram listener on two loopback addresses of the test's block:
// each datagram's first bytes reach the owner with their source, whichever
// address they were sent to; a text that is no address is skipped, and a
// wake ends the listener.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "LoopbackBlock.h"
#include "fwork/RawDgramListenInfo.h"
#include "support/WaitUntil.h"

using qvharness::waitUntil;

namespace {

bool sendFrom(const std::string& from, const std::string& to, int port, const std::string& bytes) {
    struct sockaddr_in source = {}, target = {};
    source.sin_family = target.sin_family = AF_INET;
    target.sin_port = htons(port);
    inet_pton(AF_INET, from.c_str(), &source.sin_addr);
    inet_pton(AF_INET, to.c_str(), &target.sin_addr);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool sent = fd >= 0 && bind(fd, reinterpret_cast<struct sockaddr*>(&source), sizeof(source)) == 0 &&
                sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<struct sockaddr*>(&target), sizeof(target)) ==
                    (ssize_t)bytes.size();
    if (fd >= 0) close(fd);
    return sent;
}

TEST(RawDgramListenInfoTest, EachAddressHandsTheFirstBytesWithTheSourceAndAWakeEndsIt) {
    qvharness::LoopbackBlock block(qvharness::LoopbackBlock::currentTestName());
    const std::string a = block.prefix() + "1", b = block.prefix() + "2", sender = block.prefix() + "3";
    const int port = 9699;
    std::mutex mtx;
    std::set<std::pair<std::string, std::string>> got;  // (bytes, source)
    RawDgramListenInfo info;
    info.setPort(port);
    info.setService("RawTest");
    info.setAddresses({string(a.c_str()), string("no address"), string(b.c_str())}, AF_INET);
    info.setReceiver(8, [&](const char* bytes, size_t length, const struct sockaddr* from, socklen_t) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &reinterpret_cast<const struct sockaddr_in*>(from)->sin_addr, text, sizeof(text));
        std::lock_guard<std::mutex> hold(mtx);
        got.insert({std::string(bytes, length), text});
    });
    ASSERT_EQ(0, info.startListener(SOCK_DGRAM));
    ASSERT_TRUE(waitUntil([&] { return info.threadState() == ListenInfo::LISTEN_ACTIVE; }, 10000));

    std::set<std::pair<std::string, std::string>> expected = {{"to a", sender}, {"to b: lo", sender}};
    auto received = [&] {
        std::lock_guard<std::mutex> hold(mtx);
        return got;
    };
    // Datagrams may be lost: each is sent again until it is seen.
    ASSERT_TRUE(waitUntil(
        [&] {
            sendFrom(sender, a, port, "to a");
            sendFrom(sender, b, port, "to b: longer than eight bytes");
            return received() == expected;
        },
        10000, 50));

    info.wakeUpListenThread();
    ASSERT_TRUE(waitUntil([&] { return !info.active(); }, 10000));
    info.waitTillInactive();
}

}  // namespace
