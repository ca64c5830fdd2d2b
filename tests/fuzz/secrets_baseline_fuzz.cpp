// The secrets baseline a project keeps beside its code.
#include "fuzz_input.h"
#include "secrets/baseline/baseline.h"

using namespace quillmark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)secrets::parse_baseline(fuzz::as_text(data, size));
    return 0;
}
