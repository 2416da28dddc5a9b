// Test helpers of the logging tests: a printer object that keeps what it is
// given, and a fixture that makes a capturing printer the process default.
#ifndef QV_LOG_LOG_TEST_SUPPORT_H
#define QV_LOG_LOG_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/CapturePrinter.h"
#include "util/Printer.h"

// The logging tests' name for the shared capturing printer.
using CaptureObj = CapturePrinter;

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
