// A request target's query, read by every query table of the read API and as form pairs.
#include "fuzz_input.h"
#include "http/exchange/query_string.h"

using namespace quillmark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view query = fuzz::as_text(data, size);
    (void)http::form_urlencoded_pairs(query);
    (void)http::percent_decode(query, true);
    (void)http::read_resolve_file_query(query);
    (void)http::read_linkage_query(query);
    (void)http::read_taint_fact_query(query);
    return 0;
}
