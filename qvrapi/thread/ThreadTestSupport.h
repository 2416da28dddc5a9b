// Helpers of the thread family's tests: a printer that keeps its messages,
// made the process default for one test with the debug flags it asks for, and
// bounded waits for a condition another thread brings about.
#ifndef QV_QVRAPI_THREAD_TEST_SUPPORT_H
#define QV_QVRAPI_THREAD_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/Printer.h"
#include "util/PrinterObj.h"
#include "util/String.h"

class CaptureLog : public PrinterObj {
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
    // How many kept messages contain `text`.
    int count(const std::string& text) {
        std::lock_guard<std::mutex> held(lock);
        int n = 0;
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }
    void clear() {
        std::lock_guard<std::mutex> held(lock);
        lines.clear();
    }

private:
    std::mutex lock;
    std::vector<std::string> lines;
};

// Installs a capturing default printer with `flags` for the test's length.
class CapturedLog {
public:
    explicit CapturedLog(DebugFlags flags) : capture(new CaptureLog) {
        printer = new QvPrinter(capture, flags);
        Printer::setDefPrinter(printer);
    }
    ~CapturedLog() { Printer::setDefPrinter(nullptr); }
    CaptureLog& log() { return *capture; }

private:
    CaptureLog* capture;  // owned by the printer
    QvPrinter* printer;   // held by the default slot
};

// Polls `done` until it holds or `ms` pass; true when it held.
inline bool eventually(const std::function<bool()>& done, int ms = 10000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Gives other threads time to do what they should not do.
inline void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

#endif
