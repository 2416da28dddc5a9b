/*
 * Checks the words in order, program name included, and stops at the first refusal.
 */
#include "CommandLineCheck.h"

#include "util/TextFunctions.h"

int NLS_CommandLineCheck(int argc, char** argv, char* program) {
    for (int i = 0; i < argc; i++) {
        int verdict = nls_verify_string(program, argv[i]);
        if (verdict != 0) return verdict;
    }
    return 0;
}
