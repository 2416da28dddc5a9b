// A file printer object over the process's standard output; its creator
// names it "stdout". The stream stays open when the object goes.
#ifndef QV_UTIL_PRINTER_TO_STDOUT_H
#define QV_UTIL_PRINTER_TO_STDOUT_H

#include "util/PrinterToFile.h"

class PrinterToStdout : public PrinterToFile {
public:
    explicit PrinterToStdout(const char* name = "stdout") : PrinterToFile(stdout, name, 1) {}
    // The stream is already open.
    int open(char*) override { return 0; }
};

#endif
