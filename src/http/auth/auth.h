// Request authentication of the HTTP read API: the mode chosen at start (none, bearer, hmac),
// the signing rule of hmac requests, their replay cache and the one 401 answer.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "config/mcp_config/mcp_config.h"
#include "http/auth/secret.h"
#include "http/exchange/response.h"

namespace quillmark::http {

enum class HttpAuthMode { None, Bearer, Hmac };

// "none", "bearer", "hmac": the only trace of the secrets in the start-up log.
std::string_view auth_mode_name(HttpAuthMode mode);

// hmac when the identity secret is present, else bearer when the token is, else none.
HttpAuthMode choose_auth_mode(const std::optional<Secret>& bearer_token, const std::optional<Secret>& identity_secret);

// The secrets `config` names, read from this process's environment, trimmed: nothing for a
// variable that is unset or blank, or (the identity secret) not named at all.
std::optional<Secret> bearer_token_from_env(const config::HttpReadConfig& config);
std::optional<Secret> identity_secret_from_env(const config::HttpReadConfig& config);

// The mode the read API starts in under `config` and this process's environment.
HttpAuthMode effective_auth_mode(const config::HttpReadConfig& config);

inline constexpr int64_t kNonceWindowSeconds = 300;

// Nonces of accepted hmac requests with their timestamps. Expired entries leave through a
// timestamp-ordered index, so pruning touches only what it removes.
class NonceCache {
public:
    enum class Outcome { Accepted, Refused };
    // Prunes, checks the window and the nonce, and records it; under the cache's own lock.
    Outcome check_and_record(std::string_view nonce, int64_t timestamp, int64_t now);
    std::size_t size() const;

private:
    friend Outcome check_nonce_window(NonceCache& cache, std::string_view nonce, int64_t timestamp, int64_t now);
    mutable std::mutex m_mutex;
    std::map<std::string, int64_t, std::less<>> m_by_nonce;
    std::set<std::pair<int64_t, std::string>> m_by_timestamp;
};

// The window rule itself; the caller holds the cache's lock.
NonceCache::Outcome check_nonce_window(NonceCache& cache, std::string_view nonce, int64_t timestamp, int64_t now);

// Equality without a timing signal of where the bytes differ; strings of different length are
// unequal at once.
bool constant_time_eq(std::string_view a, std::string_view b);

// The expected signature: HMAC-SHA256 over "method\npath\nsha256(body)\ntimestamp\nnonce" in
// lower-case hex.
std::string sign_request(const Secret& secret, std::string_view method, std::string_view path, std::string_view body,
                         int64_t timestamp, std::string_view nonce);

// A header value as the step reads it: visible ASCII or tab only (anything else counts as
// missing), trimmed of surrounding spaces and tabs.
std::optional<std::string_view> usable_header_value(std::optional<std::string_view> value);

// A signed decimal 64-bit integer with an optional sign; nothing on any other text or overflow.
std::optional<int64_t> parse_timestamp(std::string_view text);

// Bearer mode: whether the first Authorization value carries the token.
bool bearer_accepts(const Secret& token, std::optional<std::string_view> authorization);

// The hmac headers once checked: the claimed signature, the parsed timestamp, the nonce.
struct HmacClaim {
    std::string signature;
    int64_t timestamp = 0;
    std::string nonce;
};
std::optional<HmacClaim> read_hmac_claim(std::optional<std::string_view> component,
                                         std::optional<std::string_view> timestamp,
                                         std::optional<std::string_view> nonce);

// Whether a signed request passes: the signature matches and the nonce is fresh. The cache is
// touched only for a valid signature.
bool hmac_accepts(const Secret& secret, NonceCache& cache, const HmacClaim& claim, std::string_view method,
                  std::string_view path, std::string_view body, int64_t now);

// 401 {"error":"authentication required","code":"UNAUTHENTICATED"}, without a challenge header.
HttpResponse unauthenticated_response();

} // namespace quillmark::http
