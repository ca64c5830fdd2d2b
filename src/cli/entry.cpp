/*
 * Prints one fixed line and returns 0, whatever the arguments.
 */
#include "cli/entry.h"

#include <cstdio>

namespace quillmark::cli {

int process_entry(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::puts("quillmark 1.2.0");
    return 0;
}

} // namespace quillmark::cli
