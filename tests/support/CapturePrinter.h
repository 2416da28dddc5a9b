// Test helper: a printer object that keeps every message it is handed, and a
// scope that makes a printer over one the process default. The printer owns
// the CapturePrinter; the default slot holds the printer until the scope ends.
#ifndef QV_TESTS_SUPPORT_CAPTURE_PRINTER_H
#define QV_TESTS_SUPPORT_CAPTURE_PRINTER_H

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "util/Dprintf.h"
#include "util/Printer.h"
#include "util/PrinterObj.h"
#include "util/String.h"

// Keeps each message under its own lock, since any thread may log;
// `destroyed` is set when the object goes.
class CapturePrinter : public PrinterObj {
public:
    explicit CapturePrinter(bool* destroyed = nullptr, const char* name = "capture")
        : gone(destroyed), label(name) {}
    ~CapturePrinter() override {
        if (gone) *gone = true;
    }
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
    const char* getName() override { return label; }

    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> held(lock);
        return lines;
    }
    std::string last() {
        std::lock_guard<std::mutex> held(lock);
        return lines.empty() ? std::string() : lines.back();
    }
    // Every kept message, run together.
    std::string all() {
        std::lock_guard<std::mutex> held(lock);
        std::string text;
        for (const std::string& l : lines) text += l;
        return text;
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
    bool* gone;
    const char* label;
    std::mutex lock;
    std::vector<std::string> lines;
};

// Installs a capturing default printer with `flags` for the scope's length.
// With a `program`, the messages also get the system catalog from the build
// tree and that command name.
class CapturedDefault {
public:
    explicit CapturedDefault(DebugFlags flags, const char* program = nullptr)
        : capture(new CapturePrinter) {
        if (program) {
#ifdef QV_CATALOG_DIR
            setenv("NLSPATH", QV_CATALOG_DIR "/%N", 0);
#endif
            set_dprintf_command(program);
        }
        QvPrinter* printer = new QvPrinter(capture, flags);
        if (program) printer->catalog("quivr.cat", program, 0);
        Printer::setDefPrinter(printer);
    }
    ~CapturedDefault() { Printer::setDefPrinter(nullptr); }
    CapturedDefault(const CapturedDefault&) = delete;
    CapturedDefault& operator=(const CapturedDefault&) = delete;

    CapturePrinter& log() { return *capture; }

private:
    CapturePrinter* capture;  // owned by the printer
};

#endif
