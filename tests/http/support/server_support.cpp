// Signed request headers for the HTTP read API tests.
#include "server_support.h"

#include <chrono>

#include "http/auth/auth.h"

namespace quillmark::http::testing {

// Builds the three headers of a signed request and supplies the clock value for them. The
// timestamp and nonce that go into the signature are also sent in clear, since the receiver needs
// the same values to check it.
Headers signed_headers(std::string_view secret, std::string_view method, std::string_view path, std::string_view body,
                       int64_t timestamp, std::string_view nonce) {
    std::string signature = sign_request(Secret(std::string(secret)), method, path, body, timestamp, nonce);
    return {{"x-kest-component", "quillmark:" + signature},
            {"x-kest-timestamp", std::to_string(timestamp)},
            {"x-kest-nonce", std::string(nonce)}};
}

// Whole seconds: the cast drops the fraction.
int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace quillmark::http::testing
