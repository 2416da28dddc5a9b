/*
 * Exits with the low byte of the probe's result: -1 becomes 255.
 */
#include <cstdlib>

#include "PrivProbe.h"

int main(int argc, char** argv) { return privprobe::run(argc, argv) & 0xff; }
