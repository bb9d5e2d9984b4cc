/*
 * Hands the command line to RunProgram; if that returns, main yields 0.
 */
#include "tavrel/program/entry.h"

int main(int argc, char** argv) {
    RunProgram(argc, argv);
}
