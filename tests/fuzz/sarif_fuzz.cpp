// Another tool's SARIF log, turned into the tracker's scan-results batch.
#include "cli/sarif/sarif_import.h"
#include "fuzz_input.h"

using namespace quillmark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [selector, text] = fuzz::split_choice(data, size);
    std::optional<std::string> source;
    if ((selector & 1) != 0) source = "fuzz";
    (void)cli::sarif::sarif_batch(text, source, "/project", "log.sarif");
    return 0;
}
