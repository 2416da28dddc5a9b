#include "util/Catalog.h"

#include <cstdlib>

#include "util/String.h"
#include "util/TextFunctions.h"

Catalog::Catalog(const char* name) : catalog_name(strdupx(name ? name : "")), catd((nl_catd)-1) {
    if (name && *name) catd = catopen(name, NL_CAT_LOCALE);
}

Catalog::~Catalog() {
    if (isOpen()) catclose(catd);
    free(catalog_name);
}

bool Catalog::lookup(int set, int number, string& text) {
    if (!isOpen() || set <= 0 || number <= 0) return false;
    // catgets returns its last argument for a missing message; a private
    // marker tells that apart from a real text.
    static char missing[] = "";
    MutexLock held(lock);
    const char* found = catgets(catd, set, number, missing);
    if (!found || found == missing) return false;
    text = found;
    return true;
}
