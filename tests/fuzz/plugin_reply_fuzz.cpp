// An analyze_file reply read straight from its text against the same reply read the general way:
// whatever the direct reader takes must be what the value tree and the record decoding give.
#include <cstdio>
#include <cstdlib>

#include "fuzz_input.h"
#include "plugin/records/reply_reader.h"
#include "plugin/support/reply_description.h"

using namespace quillmark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body = fuzz::as_text(data, size);
    auto direct = plugin::records::read_analyze_file_response(body, 7);
    if (!direct) return 0; // declined: the general way reads it, as the host does
    auto general = testing::read_generally(body, 7);
    if (!general) {
        std::fprintf(stderr, "the direct reader took a reply the general way refuses\n");
        std::abort();
    }
    if (testing::described(*direct) != testing::described(*general)) {
        std::fprintf(stderr, "the direct reader's records differ from the general way's\n");
        std::abort();
    }
    return 0;
}
