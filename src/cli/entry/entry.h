// Process entry of quillmark: prepares the process, runs the one command the command line
// names and turns its result into an exit status.
#pragma once

namespace quillmark::cli {

int process_entry(int argc, char** argv);

} // namespace quillmark::cli
