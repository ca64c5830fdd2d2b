// URLs from configuration and the environment: parsed, serialised and parsed again, and the
// host parser and percent decoding on their own.
#include "base/url/url.h"
#include "fuzz_input.h"

using namespace quillmark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [selector, text] = fuzz::split_choice(data, size);
    auto url = base::parse_url(text);
    if (url.ok()) {
        if (url->host) (void)base::loopback_host(*url->host);
        (void)base::parse_url(url->href());
    }
    (void)base::parse_url_host(text, (selector & 1) != 0);
    (void)base::percent_decode(text);
    return 0;
}
