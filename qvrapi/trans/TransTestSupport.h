// Helpers of the transaction and machine tests: a capturing default printer,
// a connected pair of record streams over a socket pair, raw bytes to compare
// with what a writer put on the wire, and per-test machine names.
#ifndef QV_TRANS_TRANS_TEST_SUPPORT_H
#define QV_TRANS_TRANS_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fwork/FileDesc.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"
#include "util/Printer.h"
#include "util/PrinterObj.h"
#include "util/String.h"

class TransCapture : public PrinterObj {
public:
    int open(char*) override { return 0; }
    int dprintfx(string* msg) override {
        int n = msg->length();
        {
            std::lock_guard<std::mutex> held(lock);
            lines.push_back(msg->c_str());
        }
        delete msg;
        return n;
    }
    int dcopy(char*) override { return -1; }
    const char* getName() override { return "capture"; }

    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> held(lock);
        return lines;
    }
    int count(const std::string& text) {
        std::lock_guard<std::mutex> held(lock);
        int n = 0;
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }
    std::string all() {
        std::lock_guard<std::mutex> held(lock);
        std::string text;
        for (const std::string& l : lines) text += l;
        return text;
    }
    void clear() {
        std::lock_guard<std::mutex> held(lock);
        lines.clear();
    }

private:
    std::mutex lock;
    std::vector<std::string> lines;
};

// A capturing default printer with the system catalog, for one scope.
class CapturedTransLog {
public:
    explicit CapturedTransLog(DebugFlags flags) : capture(new TransCapture) {
        setenv("NLSPATH", QV_CATALOG_DIR "/%N", 0);
        set_dprintf_command("trans_test");
        QvPrinter* printer = new QvPrinter(capture, flags);
        printer->catalog("quivr.cat", "trans_test", 0);
        Printer::setDefPrinter(printer);
    }
    ~CapturedTransLog() { Printer::setDefPrinter(nullptr); }
    CapturedTransLog(const CapturedTransLog&) = delete;
    CapturedTransLog& operator=(const CapturedTransLog&) = delete;

    TransCapture& log() { return *capture; }

private:
    TransCapture* capture;  // owned by the printer
};

// Two record streams over a connected socket pair: `client` starts encoding,
// `server` decoding. Small records fit the socket buffers, so one thread
// can play both ends in turn.
struct StreamPair {
    StreamPair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) abort();
        clientFd.reset(new FileDesc(fds[0]));
        serverFd.reset(new FileDesc(fds[1]));
        client.reset(new QvStream(clientFd.get(), XDR_ENCODE));
        server.reset(new QvStream(serverFd.get(), XDR_DECODE));
    }
    ~StreamPair() {
        client.reset();
        server.reset();
    }

    std::unique_ptr<FileDesc> clientFd, serverFd;
    std::unique_ptr<QvStream> client, server;
};

typedef std::vector<unsigned char> Bytes;

// Everything readable on `fd` now, waiting at most `ms` for the first byte.
inline Bytes drainBytes(int fd, int ms = 2000) {
    Bytes out;
    unsigned char buf[65536];
    struct pollfd p = {fd, POLLIN, 0};
    int wait = ms;
    while (poll(&p, 1, wait) > 0) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
        wait = 50;
    }
    return out;
}

inline void writeBytes(int fd, const Bytes& bytes) {
    ASSERT_EQ((ssize_t)bytes.size(), write(fd, bytes.data(), bytes.size()));
}

// Big-endian 32-bit words, as XDR and the record marks write them.
inline Bytes xdrWords(std::initializer_list<unsigned> values) {
    Bytes out;
    for (unsigned v : values) {
        out.push_back((unsigned char)(v >> 24));
        out.push_back((unsigned char)(v >> 16));
        out.push_back((unsigned char)(v >> 8));
        out.push_back((unsigned char)v);
    }
    return out;
}

inline Bytes xdrText(const char* text) {
    Bytes out(text, text + strlen(text));
    while (out.size() % 4) out.push_back(0);
    return out;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A machine name of the running test's own, so registry entries (which live
// as long as the process) never carry counts from another test.
inline std::string testMachineName(const char* suffix = "peer") {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name() + "." + suffix;
    for (char& c : name)
        if (!isalnum((unsigned char)c) && c != '.' && c != '-') c = '-';
    return name;
}

#endif
