/*
 * Hands the command line to RunCheck, whose result is the exit status.
 */
#include "check/check.h"

int main(int argc, char** argv) { return digestbox::RunCheck(argc, argv); }
