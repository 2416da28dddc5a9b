// Calls into work this daemon does not do yet go through one function: it
// logs "NOT IMPLEMENTED: <what>" at D_ALWAYS and the caller returns its
// failure value, so nothing pretends to have done what it did not.
#ifndef QV_SCHEDD_NOT_IMPLEMENTED_H
#define QV_SCHEDD_NOT_IMPLEMENTED_H

void notImplemented(const char* what);

#endif
