#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "fwork/QvSocket.h"

namespace {

void ignoreSignal(int) {}

// A listener on 127.0.0.1 whose accept queue is full, so that a connect
// blocks until the test takes a connection off the queue.
struct FullListener {
    int fd = -1;
    int queued = -1;
    struct sockaddr_in address {};

    FullListener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), size) != 0 || listen(fd, 0) != 0 ||
            getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &size) != 0)
            ADD_FAILURE() << "listener";
        queued = socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(queued, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0)
            ADD_FAILURE() << "first connection";
    }
    ~FullListener() {
        close(queued);
        close(fd);
    }
};

}  // namespace

// A signal that interrupts a connect does not fail it: connect is called
// again, which on a blocking socket waits for the handshake under way.
TEST(QvSocketTest, InterruptedConnectCompletes) {
    FullListener listener;
    struct sigaction interrupt {}, saved {};
    interrupt.sa_handler = ignoreSignal;  // no SA_RESTART: connect sees EINTR
    sigaction(SIGUSR2, &interrupt, &saved);

    std::promise<pthread_t> started;
    std::future<int> result = std::async(std::launch::async, [&] {
        started.set_value(pthread_self());
        QvSocket socket(AF_INET, SOCK_STREAM);
        return socket.connect(reinterpret_cast<struct sockaddr*>(&listener.address),
                              sizeof(listener.address));
    });
    pthread_t connecting = started.get_future().get();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pthread_kill(connecting, SIGUSR2);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Room in the queue: the connect's next SYN gets through.
    int taken = accept(listener.fd, nullptr, nullptr);
    EXPECT_GE(taken, 0);
    ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(20)));
    EXPECT_EQ(0, result.get());
    if (taken >= 0) close(taken);
    sigaction(SIGUSR2, &saved, nullptr);
}

namespace {

int noDelay(int fd) {
    int value = -1;
    socklen_t size = sizeof(value);
    return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &size) == 0 ? value : -1;
}

}  // namespace

// A record written in pieces goes out at once on both ends of a TCP
// connection: the connecting side and the accepted side send without delay.
TEST(QvSocketTest, StreamSocketsSendWithoutDelay) {
    QvSocket listener(AF_INET, SOCK_STREAM);
    struct sockaddr_storage at;
    socklen_t length;
    ASSERT_EQ(0, QvSocket::inetAddress("127.0.0.1", 0, &at, &length));
    ASSERT_EQ(0, listener.bind(reinterpret_cast<struct sockaddr*>(&at), length));
    ASSERT_EQ(0, listener.listen(4));
    ASSERT_EQ(0, QvSocket::inetAddress("127.0.0.1", listener.localPort(), &at, &length));

    QvSocket connecting(AF_INET, SOCK_STREAM);
    ASSERT_EQ(0, connecting.connect(reinterpret_cast<struct sockaddr*>(&at), length));
    struct sockaddr_storage from;
    socklen_t fromLength = sizeof(from);
    std::unique_ptr<QvSocket> accepted(listener.accept(&from, &fromLength));
    ASSERT_TRUE(accepted != nullptr);
    EXPECT_GT(noDelay(connecting.descriptor()), 0);
    EXPECT_GT(noDelay(accepted->descriptor()), 0);
}
