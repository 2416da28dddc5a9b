// One open message catalog ("quivr.cat", "quivr_resmgr.cat"), found through
// NLSPATH and the LC_MESSAGES locale. A printer owns its catalog; lookups may
// come from any thread and copy the text out under the catalog's own lock, so
// no caller keeps a pointer into the catalog.
#ifndef QV_UTIL_CATALOG_H
#define QV_UTIL_CATALOG_H

#include <nl_types.h>

#include "thread/Mutex.h"

class string;

class Catalog {
public:
    // Opens the catalog; a catalog that cannot be opened answers no message,
    // so every caller falls back on its built-in text.
    explicit Catalog(const char* name);
    ~Catalog();
    Catalog(const Catalog&) = delete;
    Catalog& operator=(const Catalog&) = delete;

    bool isOpen() const { return catd != (nl_catd)-1; }
    // The descriptor, (nl_catd)-1 when the catalog is not open.
    nl_catd descriptor() const { return catd; }
    const char* name() const { return catalog_name; }

    // Copies message `number` of `set` into `text`; false (text unchanged)
    // when the catalog or the message is missing.
    bool lookup(int set, int number, string& text);

private:
    char* catalog_name;
    nl_catd catd;
    Mutex lock;  // catgets may hand back a buffer it reuses
};

#endif
