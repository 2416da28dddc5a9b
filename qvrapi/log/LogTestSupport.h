// Test helpers of the logging tests: a printer object that keeps what it is
// given, and a fixture that makes a capturing printer the process default.
#ifndef QV_LOG_LOG_TEST_SUPPORT_H
#define QV_LOG_LOG_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "util/Printer.h"
#include "util/PrinterObj.h"
#include "util/String.h"

// Keeps each message; `destroyed` is set when the object goes.
class CaptureObj : public PrinterObj {
public:
    explicit CaptureObj(bool* destroyed = nullptr) : gone(destroyed) {}
    ~CaptureObj() override {
        if (gone) *gone = true;
    }
    int open(char*) override { return 0; }
    int dprintfx(string* msg) override {
        int n = msg->length();
        {
            std::lock_guard<std::mutex> held(lock);
            messages.push_back(msg->c_str());
        }
        delete msg;
        return n;
    }
    int dcopy(char*) override { return -1; }
    const char* getName() override { return "capture"; }

    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> held(lock);
        return messages;
    }
    std::string last() {
        std::lock_guard<std::mutex> held(lock);
        return messages.empty() ? std::string() : messages.back();
    }
    std::string all() {
        std::lock_guard<std::mutex> held(lock);
        std::string text;
        for (const std::string& m : messages) text += m;
        return text;
    }

private:
    bool* gone;
    std::mutex lock;
    std::vector<std::string> messages;
};

// The tests get their catalogs from the build tree even when run by hand.
inline void pointCatalogsAtBuildTree() { setenv("NLSPATH", QV_CATALOG_DIR "/%N", 0); }

// Makes a printer over a CaptureObj the default for one test, with the
// system catalog; the default is detached again afterwards.
class DefaultCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        pointCatalogsAtBuildTree();
        capture = new CaptureObj;
        printer = new QvPrinter(capture, D_ALWAYS);
        printer->catalog("quivr.cat", "qvtest", 0);
        Printer::setDefPrinter(printer);
    }
    void TearDown() override { Printer::setDefPrinter(nullptr); }

    CaptureObj* capture = nullptr;  // owned by the printer
    QvPrinter* printer = nullptr;   // held by the default slot
};

#endif
