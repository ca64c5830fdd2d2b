// quillmark.yaml as serve and analyze read it: the serve settings (also re-checked as the
// configuration tools re-check an edited file), the analyze settings and the LLM key check.
#include "config/analyze/analyze_config.h"
#include "config/mcp_config/mcp_config_load.h"
#include "fuzz_input.h"

using namespace quillmark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    (void)config::parse_mcp_config(text);
    (void)config::revalidate_mcp_config(text, true);
    (void)config::check_ambiguous_llm_key(text);
    (void)config::parse_analyze_yaml(text);
    return 0;
}
