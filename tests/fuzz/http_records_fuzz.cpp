// A request body read as one request record of the read API (the first byte picks which).
#include "fuzz_input.h"
#include "http/exchange/record_reader.h"
#include "http_specs.h"

using namespace quillmark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [selector, body] = fuzz::split_choice(data, size);
    const http::RecordSpec& spec = *fuzz::kHttpRecordSpecs[selector % fuzz::kHttpRecordSpecs.size()];
    (void)http::raw_json_error(body);
    (void)http::read_record(body, spec);
    return 0;
}
