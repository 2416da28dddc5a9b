#include "util/NotImplemented.h"

#include "util/Dprintf.h"

void notImplemented(const char* what) { dprintfx(D_ALWAYS, "NOT IMPLEMENTED: %s\n", what); }
