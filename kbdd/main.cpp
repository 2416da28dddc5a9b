// Quivr_kbdd: the keyboard idle daemon.
#include "Kbdd.h"

int main(int argc, char** argv) {
    Kbdd* kbdd = new Kbdd(1);
    // The master's arguments (-f, -d, -c, -C, -v); it has none of its own.
    if (kbdd->takeDaemonArguments(argc, argv) != 0) return 1;
    // A start-up that failed (no configuration) ends with its status, not
    // with success.
    int rc = kbdd->NetProcess::main(argc, argv);
    delete kbdd;
    return rc;
}
