/*
 * Prints one line with the program name, release data and protocol level on standard output. It
 * does so by making a temporary stdout printer the default, then putting the previous one back.
 */
#include "util/ReleaseBanner.h"

#include <cstdio>

#include "util/Dprintf.h"
#include "util/Printer.h"
#include "util/PrinterToStdout.h"

namespace {

const char* const RELEASE_VERSION = "1.0.0";
const char* const RELEASE_BUILD = "qs-1.0.0";
const char* const RELEASE_DATE = "2026/12/28";
const char* const OS_LEVEL = "Linux";

}  // namespace

void printReleaseBanner(const char* program, int protocol_level) {
    Printer* previous = Printer::getDefPrinter();
    Printer::setDefPrinter(new Printer(new PrinterToStdout("stdout"), D_ALWAYS));
    dprintfx(D_CATALOG | D_NOHEADER | D_ALWAYS, 1, 1, "%1$-16s %2$s  %3$s  %4$s  %5$s  %6$d\n", program,
             RELEASE_VERSION, RELEASE_BUILD, RELEASE_DATE, OS_LEVEL, protocol_level);
    Printer::setDefPrinter(previous);
    // Gives back the reference from getDefPrinter, only after the printer is the default again.
    if (previous != nullptr) previous->rel_ref();
    fflush(stdout);
}
