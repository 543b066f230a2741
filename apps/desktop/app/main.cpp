/*
 * Passes the command line to run_program and exits with its result.
 */
#include "shell/app.hpp"

int main(int argc, char** argv) { return kestrovane::shell::run_program(argc, argv); }
