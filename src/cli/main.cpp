// The quillmark executable: hands the process to the command-line front end.
#include "cli/entry/entry.h"

int main(int argc, char** argv) { return quillmark::cli::process_entry(argc, argv); }
