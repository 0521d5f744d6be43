#include "main/run_program.h"

// Command-line arguments are ignored: everything the program needs is in its configuration.
int main() {
    return deruruzo::main::run_program();
}
