// Printer: formats messages and hands them to its one printer object, for the
// messages whose flags meet its debug-flag mask. It owns its printer object
// (one reference), its message catalog and its log buffer. Printers are
// reference counted: the release that brings the count to 0 deletes the
// printer; the process's default-printer slot holds a reference of its own.
// Set the catalog, the header and the log buffer before the printer is
// shared; the mask may change at any time (reconfiguration). QvPrinter is the
// printer the programs create.
#ifndef QV_UTIL_PRINTER_H
#define QV_UTIL_PRINTER_H

#include <nl_types.h>

#include <atomic>
#include <cstdarg>

#include "thread/Mutex.h"
#include "util/DebugFlags.h"
#include "util/String.h"

class Catalog;
class LogBuffer;
class PrinterObj;

class Printer {
public:
    // Takes a reference on `obj`. The count of the new printer is 0.
    Printer(PrinterObj* obj, DebugFlags flags);
    virtual ~Printer();
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    int get_ref();
    // Lowers the count under the printer's own lock; at 0 the printer, its
    // object (when no one else holds it), catalog and buffer are deleted.
    int rel_ref();

    // The process default, used by dprintfx. The slot takes a reference on
    // the new default and releases the old one; null detaches it, and then
    // nothing is written. Before any call the default is a printer on
    // standard error with the mask D_ALWAYS.
    static void setDefPrinter(Printer* printer);
    // The default with a reference taken for the caller (rel_ref it), or null.
    static Printer* getDefPrinter();
    // The default without a reference: for a call made at once, on a printer
    // no other thread replaces meanwhile.
    static Printer* defPrinter();
    // False when the default printer would neither write nor keep a message
    // with these flags: a test of one atomic word, with no lock and no
    // reference, so that an unwanted message costs almost nothing.
    static bool mayWant(DebugFlags flags);

    // Opens the message catalog `name` (found through NLSPATH) for this
    // printer, replacing any earlier one; `program` is the name the program
    // gives itself in its messages; `flags` is reserved (0). Returns the
    // catalog descriptor, (nl_catd)-1 when the catalog cannot be opened: the
    // printer then uses the built-in texts.
    nl_catd catalog(const char* name, const char* program, int flags);
    nl_catd catd() const;
    const char* programName() const { return program.c_str(); }

    DebugFlags getFlags() const { return mask.load(); }
    // Any thread, at any time; dprintfx sees the new mask at once.
    void setFlags(DebugFlags flags);
    // True when a message with these flags is written (D_ALWAYS always is).
    bool enabled(DebugFlags flags) const;
    // True when such a message is written or kept in the log buffer.
    bool wanted(DebugFlags flags) const;

    // With the header on, each message not marked D_NOHEADER starts with the
    // local time, "MM/DD HH:MM:SS ". Off by default; log files turn it on.
    void setHeader(bool on) { header.store(on); }
    // Keeps the last `size` bytes of every message in memory, whatever its
    // flags; 0 keeps none. Call once, before the printer is shared.
    void setLogBufferSize(int size);

    // Formats and writes one message (the catalog is consulted when `flags`
    // holds D_CATALOG).
    void vprint(DebugFlags flags, int set, int number, const char* format, va_list args);
    // Appends the formatted text to `out`, with this printer's catalog.
    void format(string& out, DebugFlags flags, int set, int number, const char* format,
                va_list args);

    // Writes the log buffer through the printer object and empties it: 0 on
    // success, -3 when the printer has no log buffer (or printing is
    // disabled), -4 when the buffer is empty, -1 when the write failed.
    int dumpLogsToFile();
    // Nothing more is written or buffered; the printer object is told too.
    // For good: enablePrint does not undo it.
    void disablePrint();
    // Switches printing off (0) and on again (any other value): while off,
    // a message is neither written nor kept in the log buffer, and the
    // printer object is left open. Any thread, at any time.
    void enablePrint(int on);
    // True while this printer prints: neither switched off nor disabled.
    bool printEnabled() const { return !disabled.load() && !paused.load(); }

    PrinterObj* printerObj() const { return obj; }

private:
    // Recomputes the word mayWant tests from the default printer, under the
    // default slot's lock; called wherever what the default wants changes.
    static void refreshWanted();

    PrinterObj* obj;
    std::atomic<DebugFlags> mask;
    std::atomic<bool> header{false};
    std::atomic<bool> disabled{false};
    std::atomic<bool> paused{false};  // switched off by enablePrint(0)
    Catalog* msg_catalog = nullptr;
    string program;
    LogBuffer* buffer = nullptr;
    Mutex* ref_lock;  // guards ref_count
    int ref_count = 0;
};

class QvPrinter : public Printer {
public:
    QvPrinter(PrinterObj* obj, DebugFlags flags) : Printer(obj, flags) {}
};

#endif
