// A plug-in's plugin.toml manifest, found on disk during discovery.
#include "fuzz_input.h"
#include "plugin/manifest/manifest_parse.h"

using namespace quillmark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)plugin::manifest::parse_manifest(fuzz::as_text(data, size));
    return 0;
}
