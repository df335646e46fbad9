// The executable: everything happens in program_main, whose result is the exit status.
#include "app/startup/startup.h"

int main(int argc, char** argv) { return program_main(argc, argv); }
