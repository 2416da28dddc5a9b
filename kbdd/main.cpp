// Quivr_kbdd: the keyboard idle daemon.
#include "Kbdd.h"

int main(int argc, char** argv) {
    Kbdd* kbdd = new Kbdd(1);
    // A start-up that failed (no configuration) ends with its status, not
    // with success.
    int rc = kbdd->NetProcess::main(argc, argv);
    delete kbdd;
    return rc;
}
