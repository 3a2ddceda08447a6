/*
 * Hands the process arguments to Run and returns its status.
 */
#include "cmd/dispatch.h"

int main(int argc, char** argv) { return digestbox::Run(argc, argv); }
