// kest.toml, the sibling tools' shared settings at the project root.
#include "config/store/kest_toml.h"
#include "fuzz_input.h"

using namespace quillmark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)config::store::parse_kest_toml(fuzz::as_text(data, size));
    return 0;
}
