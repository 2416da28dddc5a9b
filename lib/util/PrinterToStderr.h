// A file printer object over the process's standard error; its creator
// names it "stderr". The stream stays open when the object goes.
#ifndef QV_UTIL_PRINTER_TO_STDERR_H
#define QV_UTIL_PRINTER_TO_STDERR_H

#include "util/PrinterToFile.h"

class PrinterToStderr : public PrinterToFile {
public:
    explicit PrinterToStderr(const char* name = "stderr") : PrinterToFile(stderr, name, 1) {}
    // The stream is already open.
    int open(char*) override { return 0; }
};

#endif
