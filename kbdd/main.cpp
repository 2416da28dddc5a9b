// Quivr_kbdd: the keyboard idle daemon.
#include "Kbdd.h"

int main(int argc, char** argv) {
    Kbdd* kbdd = new Kbdd(1);
    kbdd->NetProcess::main(argc, argv);
    delete kbdd;
    return 0;
}
