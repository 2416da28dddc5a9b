/*
 * Passes main's arguments to runproxy::run and returns its exit code.
 */
#include "RunProxy.h"

int main(int argc, char** argv) { return runproxy::run(argc, argv); }
