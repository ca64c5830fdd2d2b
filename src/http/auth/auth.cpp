// Bearer and hmac checks, request signing and the replay window.
#include "http/auth/auth.h"

#include <openssl/crypto.h>

#include <limits>

#include "base/ids/hash.h"
#include "base/ids/hex.h"
#include "base/text/ascii.h"
#include "config/mcp_config/env_value.h"
#include "http/exchange/error_model.h"

namespace quillmark::http {
namespace {

// Decides how requests prove who sent them and checks that proof. The mode follows from which
// secrets the environment holds; bearer mode then needs just bearer_accepts. In hmac mode
// read_hmac_claim turns three headers into an HmacClaim, and hmac_accepts recomputes the signature
// with sign_request before asking the NonceCache whether the nonce is new. The cache is the state
// shared between requests, and its mutex guards both of its indexes.
constexpr std::string_view kBearerPrefix = "Bearer ";
constexpr std::string_view kComponentPrefix = "quillmark:";
constexpr std::size_t kMaxNonceBytes = 128;

// Clamps instead of wrapping. A sum can overflow only when both operands have the same sign, so
// the sign of `b` tells which end was passed.
int64_t saturating_add(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return out;
}

} // namespace

std::string_view auth_mode_name(HttpAuthMode mode) {
    switch (mode) {
    case HttpAuthMode::Hmac: return "hmac";
    case HttpAuthMode::Bearer: return "bearer";
    case HttpAuthMode::None: break;
    }
    return "none";
}

HttpAuthMode choose_auth_mode(const std::optional<Secret>& bearer_token, const std::optional<Secret>& identity_secret) {
    if (identity_secret) return HttpAuthMode::Hmac;
    if (bearer_token) return HttpAuthMode::Bearer;
    return HttpAuthMode::None;
}

namespace {

std::optional<Secret> secret_from_env(std::string_view name) {
    auto value = config::env_trimmed_text(name);
    if (!value) return std::nullopt;
    return Secret(std::move(*value));
}

} // namespace

std::optional<Secret> bearer_token_from_env(const config::HttpReadConfig& config) {
    return secret_from_env(config.token_env);
}

std::optional<Secret> identity_secret_from_env(const config::HttpReadConfig& config) {
    if (!config.identity_token_env) return std::nullopt;
    return secret_from_env(*config.identity_token_env);
}

HttpAuthMode effective_auth_mode(const config::HttpReadConfig& config) {
    return choose_auth_mode(bearer_token_from_env(config), identity_secret_from_env(config));
}

// With `now` at 1000 and the window of 300, timestamps 700 to 1300 are taken, both ends included,
// and recorded entries of 699 or less are dropped first. A dropped entry needs no remembering,
// since its timestamp now fails the range test.
NonceCache::Outcome check_nonce_window(NonceCache& cache, std::string_view nonce, int64_t timestamp, int64_t now) {
    int64_t cutoff = saturating_add(now, -kNonceWindowSeconds);
    auto& by_time = cache.m_by_timestamp;
    while (!by_time.empty() && by_time.begin()->first < cutoff) {
        // The nonce is read from the index entry, so that entry must go second.
        cache.m_by_nonce.erase(by_time.begin()->second);
        by_time.erase(by_time.begin());
    }
    if (timestamp < cutoff || timestamp > saturating_add(now, kNonceWindowSeconds)) return NonceCache::Outcome::Refused;
    if (cache.m_by_nonce.find(nonce) != cache.m_by_nonce.end()) return NonceCache::Outcome::Refused;
    // Both indexes must get the entry: this one finds repeats, the other finds what to prune.
    cache.m_by_nonce.emplace(std::string(nonce), timestamp);
    by_time.emplace(timestamp, std::string(nonce));
    return NonceCache::Outcome::Accepted;
}

NonceCache::Outcome NonceCache::check_and_record(std::string_view nonce, int64_t timestamp, int64_t now) {
    // One lock spans test and insert, so of two simultaneous requests with the same nonce only one
    // is accepted. The mutex isn't recursive: nothing called under it may lock the cache again, as
    // size() does.
    std::lock_guard lock(m_mutex);
    return check_nonce_window(*this, nonce, timestamp, now);
}

std::size_t NonceCache::size() const {
    std::lock_guard lock(m_mutex);
    return m_by_nonce.size();
}

bool constant_time_eq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string sign_request(const Secret& secret, std::string_view method, std::string_view path, std::string_view body,
                         int64_t timestamp, std::string_view nonce) {
    std::string signing;
    // Beyond the three texts there are 4 line breaks, 64 digest digits and at most 20 characters
    // of timestamp, 88 in all, so 96 avoids regrowth.
    signing.reserve(method.size() + path.size() + nonce.size() + 96);
    signing.append(method).append("\n").append(path).append("\n").append(base::sha256_hex(body)).append("\n");
    signing.append(std::to_string(timestamp)).append("\n").append(nonce);
    return base::hmac_sha256_hex(secret.expose(), signing);
}

std::optional<std::string_view> usable_header_value(std::optional<std::string_view> value) {
    // The result is a view into the caller's header text. A value of blanks alone comes back as an
    // empty view, not as missing, so callers must handle that case.
    if (!value || !base::is_header_value_text(*value)) return std::nullopt;
    return base::trim_ascii_blanks(*value);
}

std::optional<int64_t> parse_timestamp(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    // "12" runs through -1 and -12 and is negated at the end.
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        int digit = c - '0';
        // Accumulated on the negative side, whose range is one larger.
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, digit, &value)) return std::nullopt;
    }
    if (negative) return value;
    // The smallest int64 has no positive counterpart: "9223372036854775808" is refused, but with a
    // leading '-' it is accepted.
    if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
    return -value;
}

bool bearer_accepts(const Secret& token, std::optional<std::string_view> authorization) {
    if (!authorization || !base::is_header_value_text(*authorization)) return false;
    if (authorization->size() < kBearerPrefix.size() || !authorization->starts_with(kBearerPrefix)) return false;
    std::string_view presented = base::trim_ascii_blanks(authorization->substr(kBearerPrefix.size()));
    if (presented.empty()) return false;
    // Digests of equal length: the comparison tells nothing of the token's length either.
    base::Sha256Digest want = base::sha256_digest(token.expose());
    base::Sha256Digest got = base::sha256_digest(presented);
    return CRYPTO_memcmp(want.data(), got.data(), want.size()) == 0;
}

std::optional<HmacClaim> read_hmac_claim(std::optional<std::string_view> component,
                                         std::optional<std::string_view> timestamp,
                                         std::optional<std::string_view> nonce) {
    auto claimed = usable_header_value(component);
    // The `<=` also refuses the bare prefix, so the signature in a claim is never empty.
    if (!claimed || claimed->size() <= kComponentPrefix.size() || !claimed->starts_with(kComponentPrefix))
        return std::nullopt;
    auto stamp_text = usable_header_value(timestamp);
    if (!stamp_text) return std::nullopt;
    auto stamp = parse_timestamp(*stamp_text);
    if (!stamp) return std::nullopt;
    auto nonce_text = usable_header_value(nonce);
    if (!nonce_text || nonce_text->empty() || nonce_text->size() > kMaxNonceBytes) return std::nullopt;
    return HmacClaim{std::string(claimed->substr(kComponentPrefix.size())), *stamp, std::string(*nonce_text)};
}

bool hmac_accepts(const Secret& secret, NonceCache& cache, const HmacClaim& claim, std::string_view method,
                  std::string_view path, std::string_view body, int64_t now) {
    // An empty path is signed as "/", so the sender must sign "/" too.
    std::string expected = sign_request(secret, method, path.empty() ? std::string_view("/") : path, body,
                                        claim.timestamp, claim.nonce);
    // The signature is tested before the nonce, so a request with a wrong one can't use up a nonce
    // the real sender needs.
    if (!constant_time_eq(claim.signature, expected)) return false;
    return cache.check_and_record(claim.nonce, claim.timestamp, now) == NonceCache::Outcome::Accepted;
}

HttpResponse unauthenticated_response() {
    // The function takes no reason, so the answer is alike whichever check failed.
    return json_error_response(401, HttpErrorCode::Unauthenticated, "authentication required");
}

} // namespace quillmark::http
