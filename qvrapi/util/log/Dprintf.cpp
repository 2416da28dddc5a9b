/*
 * Sends debug messages to the default printer when its mask wants them, or formats them into a
 * caller's string. The variadic forms settle the D_CATALOG bit, clearing it when they have no
 * message number and setting it when they do, then pass their arguments to the va_list forms. Each
 * printer obtained from getDefPrinter carries a reference that is released after use.
 */
#include "util/Dprintf.h"

#include "MessageFormat.h"
#include "util/Printer.h"
#include "util/String.h"

namespace {

string& commandName() {
    // Never destroyed, so code running during static destruction can still read the name.
    static string* name = new string("Quiverstack");
    return *name;
}

}  // namespace

bool dprintf_enabled(DebugFlags flags) {
    if (!Printer::mayWant(flags)) return false;
    Printer* printer = Printer::getDefPrinter();
    if (!printer) return false;
    // Read before rel_ref, which may drop the last reference.
    bool wanted = printer->wanted(flags);
    printer->rel_ref();
    return wanted;
}

void vdprintfx(DebugFlags flags, int set, int number, const char* format, va_list args) {
    if (!Printer::mayWant(flags)) return;
    // The reference keeps the printer alive while another thread replaces
    // the default.
    Printer* printer = Printer::getDefPrinter();
    if (!printer) return;
    if (printer->wanted(flags)) printer->vprint(flags, set, number, format, args);
    printer->rel_ref();
}

void dprintfx(DebugFlags flags, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vdprintfx(flags & ~D_CATALOG, 0, 0, format, args);
    va_end(args);
}

void dprintfx(DebugFlags flags, int set, int number, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vdprintfx(flags | D_CATALOG, set, number, format, args);
    va_end(args);
}

int vdprintfToBuf(string& buf, DebugFlags flags, int set, int number, const char* format,
                  va_list args) {
    string text;
    // Only a catalog lookup needs the printer. The mask is not consulted, so the text is made even
    // for flags the printer would not write.
    Printer* printer = (flags & D_CATALOG) ? Printer::getDefPrinter() : nullptr;
    if (printer) {
        printer->format(text, flags, set, number, format, args);
        printer->rel_ref();
    } else {
        MessageFormat::vappend(text, format, args);
    }
    // Formatted aside first: an argument may be the buffer's own text.
    buf = text;
    return buf.length();
}

int dprintfToBuf(string& buf, DebugFlags flags, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vdprintfToBuf(buf, flags & ~D_CATALOG, 0, 0, format, args);
    va_end(args);
    return n;
}

int dprintfToBuf(string& buf, DebugFlags flags, int set, int number, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vdprintfToBuf(buf, flags | D_CATALOG, set, number, format, args);
    va_end(args);
    return n;
}

// Points into the shared name, so don't keep it across set_dprintf_command.
const char* dprintf_command() { return commandName().c_str(); }
void set_dprintf_command(const char* name) { commandName() = name; }
