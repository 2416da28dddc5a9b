// Calls into work a program does not do yet go through one function: it
// logs "NOT IMPLEMENTED: <what>" at D_ALWAYS and the caller returns its
// failure value, so nothing pretends to have done what it did not. Each
// program keeps the list of its calls still to come in its own doc
// (docs/framework-internals.md says where). Any thread may call it.
#ifndef QV_UTIL_NOT_IMPLEMENTED_H
#define QV_UTIL_NOT_IMPLEMENTED_H

void notImplemented(const char* what);

// What runs after the line in a program that cannot go on past such a call
// (a command ends with status 1 there); null, the default, lets the caller
// go on with its failure value. Set once at start-up.
void setNotImplementedEnd(void (*end)());

// The same, answering `failure` for the caller to return:
// `return notImplemented("Step::createAcctKey", -1);`.
template <class T>
T notImplemented(const char* what, T failure) {
    notImplemented(what);
    return failure;
}

#endif
