// Quivr_starter: runs one job step for the start daemon of its machine.
#include "Starter.h"

int main(int argc, char** argv) {
    Starter* starter = new Starter(2);
    starter->main(argc, argv);
    delete starter;
    return 0;
}
