#include "util/Printer.h"

#include <ctime>

#include "LogBuffer.h"
#include "MessageFormat.h"
#include "util/Catalog.h"
#include "util/PrinterObj.h"
#include "util/PrinterToStderr.h"

namespace {

// The default-printer slot. Built on first use and never destroyed, so that
// messages from static destructors and exit handlers still find it.
struct DefaultSlot {
    Mutex lock;
    Printer* printer = nullptr;
    bool chosen = false;  // a program has set (or detached) the default
};

// What the default printer wants, read without the slot's lock: the bits it
// writes (D_ALWAYS included), 0 when there is none or it is disabled,
// WANTS_ALL when it keeps every message in a log buffer. The initial
// default writes D_ALWAYS only.
const DebugFlags WANTS_ALL = ~0ULL;
std::atomic<DebugFlags> defaultWants{D_ALWAYS};

DefaultSlot& slot() {
    static DefaultSlot* s = new DefaultSlot;
    return *s;
}

// Under the slot's lock: the initial default, made when first needed.
void ensureInitialDefault(DefaultSlot& s) {
    if (s.chosen) return;
    s.chosen = true;
    s.printer = new QvPrinter(new PrinterToStderr("stderr"), D_ALWAYS);
    s.printer->get_ref();
}

const char* const DUMP_BEGIN = "======== Start of the log buffer ========\n";
const char* const DUMP_END = "======== End of the log buffer ========\n";

}  // namespace

Printer::Printer(PrinterObj* obj_, DebugFlags flags) : obj(obj_), mask(flags), ref_lock(new Mutex) {
    if (obj) obj->get_ref();
}

Printer::~Printer() {
    if (obj) obj->rel_ref();
    delete msg_catalog;
    delete buffer;
    delete ref_lock;
}

int Printer::get_ref() {
    MutexLock held(*ref_lock);
    return ++ref_count;
}

int Printer::rel_ref() {
    int left;
    {
        MutexLock held(*ref_lock);
        left = --ref_count;
    }
    if (left == 0) delete this;
    return left;
}

void Printer::refreshWanted() {
    DefaultSlot& s = slot();
    MutexLock held(s.lock);
    // Before a program chooses, the initial default (D_ALWAYS) stands.
    if (!s.chosen) return;
    DebugFlags wants = 0;
    Printer* p = s.printer;
    if (p != nullptr && p->printEnabled()) {
        wants = p->buffer != nullptr ? WANTS_ALL
                                     : (p->mask.load() & ~(D_CATALOG | D_NOHEADER)) | D_ALWAYS;
    }
    defaultWants.store(wants);
}

bool Printer::mayWant(DebugFlags flags) {
    DebugFlags wants = defaultWants.load(std::memory_order_relaxed);
    return wants == WANTS_ALL || (flags & wants) != 0;
}

void Printer::setFlags(DebugFlags flags) {
    mask.store(flags);
    refreshWanted();
}

void Printer::setDefPrinter(Printer* printer) {
    DefaultSlot& s = slot();
    if (printer) printer->get_ref();
    Printer* old;
    {
        MutexLock held(s.lock);
        old = s.chosen ? s.printer : nullptr;
        s.chosen = true;
        s.printer = printer;
    }
    refreshWanted();
    // Released outside the lock: the last release deletes the printer.
    if (old) old->rel_ref();
}

Printer* Printer::getDefPrinter() {
    DefaultSlot& s = slot();
    MutexLock held(s.lock);
    ensureInitialDefault(s);
    if (s.printer) s.printer->get_ref();
    return s.printer;
}

Printer* Printer::defPrinter() {
    DefaultSlot& s = slot();
    MutexLock held(s.lock);
    ensureInitialDefault(s);
    return s.printer;
}

nl_catd Printer::catalog(const char* name, const char* program_, int) {
    delete msg_catalog;
    msg_catalog = new Catalog(name);
    program = program_;
    return msg_catalog->descriptor();
}

nl_catd Printer::catd() const { return msg_catalog ? msg_catalog->descriptor() : (nl_catd)-1; }

bool Printer::enabled(DebugFlags flags) const {
    if (!printEnabled()) return false;
    if (flags & D_ALWAYS) return true;
    return (flags & mask.load() & ~(D_CATALOG | D_NOHEADER)) != 0;
}

bool Printer::wanted(DebugFlags flags) const {
    if (!printEnabled()) return false;
    return enabled(flags) || buffer != nullptr;
}

void Printer::setLogBufferSize(int size) {
    delete buffer;
    buffer = size > 0 ? new LogBuffer(size) : nullptr;
    refreshWanted();
}

void Printer::format(string& out, DebugFlags flags, int set, int number, const char* fmt,
                     va_list args) {
    const char* text = fmt;
    string fromCatalog;
    if ((flags & D_CATALOG) && msg_catalog && msg_catalog->lookup(set, number, fromCatalog) &&
        MessageFormat::compatible(fromCatalog.c_str(), fmt)) {
        text = fromCatalog.c_str();
    }
    MessageFormat::vappend(out, text, args);
}

void Printer::vprint(DebugFlags flags, int set, int number, const char* fmt, va_list args) {
    bool write = enabled(flags);
    bool keep = buffer != nullptr && printEnabled();
    if (!write && !keep) return;
    string* msg = new string;
    if (header.load() && !(flags & D_NOHEADER)) {
        char stamp[32];
        time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        strftime(stamp, sizeof stamp, "%m/%d %H:%M:%S ", &local);
        *msg += stamp;
    }
    format(*msg, flags, set, number, fmt, args);
    if (keep) buffer->append(msg->c_str(), msg->length());
    if (write && obj) {
        obj->dprintfx(msg);  // the object deletes the message
    } else {
        delete msg;
    }
}

int Printer::dumpLogsToFile() {
    if (!buffer || !printEnabled() || !buffer->enabled()) return -3;
    string kept;
    if (!buffer->take(kept)) return -4;
    if (!obj) return -1;
    string* msg = new string(DUMP_BEGIN);
    *msg += kept;
    if (kept.length() > 0 && kept[kept.length() - 1] != '\n') *msg += '\n';
    *msg += DUMP_END;
    return obj->dprintfx(msg) < 0 ? -1 : 0;
}

void Printer::disablePrint() {
    disabled.store(true);
    if (buffer) buffer->disable();
    if (obj) obj->disablePrint();
    refreshWanted();
}

void Printer::enablePrint(int on) {
    paused.store(on == 0);
    refreshWanted();
}
