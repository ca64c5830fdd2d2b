// Request signing, the replay window and the header rules of bearer and hmac authentication.
#include "http/auth/auth.h"

#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quillmark::http {
namespace {

// Tests the parts of request authentication on their own and then together: signing, the nonce
// window, timestamp and header parsing, and the full hmac check. The current time is passed in as
// an argument, so results do not depend on the real clock. kNow plays that part, and the header
// cases spell the same value as "1700000000".
constexpr int64_t kNow = 1'700'000'000;

TEST(SignRequest, KnownAnswers) {
    Secret key("k3y");
    // The expected digests are written out, so a change in how the signed text is put together
    // fails here, even if signing and checking still agree with each other.
    EXPECT_EQ(sign_request(key, "POST", "/api/v1/identity/resolve", R"({"a":1})", kNow, "n-1"),
              "7713ef8d9645bbe9a0baea8e0e65df5aca0ef7b7f554b7809cf741e691c258c1");
    // An empty body signs the digest of the empty string.
    EXPECT_EQ(sign_request(key, "GET", "/api/v1/files", "", 42, "abc"),
              "491b06cb595b830e0595829d95e5e8087c422fde87c05ccae8a010bd0982ce5d");
}

TEST(NonceWindow, BoundsAreInclusiveAndReplaysRefused) {
    using O = NonceCache::Outcome;
    // One cache serves the whole test, so the order of the calls matters: each outcome depends on
    // what earlier calls recorded.
    NonceCache cache;
    EXPECT_EQ(cache.check_and_record("old", kNow - 300, kNow), O::Accepted);
    EXPECT_EQ(cache.check_and_record("older", kNow - 301, kNow), O::Refused);
    EXPECT_EQ(cache.check_and_record("ahead", kNow + 300, kNow), O::Accepted);
    EXPECT_EQ(cache.check_and_record("too-far", kNow + 301, kNow), O::Refused);
    // "old" was recorded at kNow - 300, exactly at the edge, so it still blocks a reuse even with
    // a fresh timestamp. One second later it is 301 s behind and is dropped.
    EXPECT_EQ(cache.check_and_record("old", kNow, kNow), O::Refused) << "a replay within the window";
    // Once its recorded time falls more than 300 s behind, the nonce may come again.
    EXPECT_EQ(cache.check_and_record("old", kNow + 1, kNow + 1), O::Accepted);
    // The two entries are "ahead" and the new "old"; the refused calls left nothing behind.
    EXPECT_EQ(cache.size(), 2u) << "the expired entry was pruned, the new one recorded";
}

TEST(NonceWindow, SaturatesAtTheEndsOfTheClock) {
    NonceCache cache;
    int64_t min = std::numeric_limits<int64_t>::min();
    int64_t max = std::numeric_limits<int64_t>::max();
    // Here now - 300 would fall below the smallest int64_t, and in the next case now + 300 would
    // pass the largest. Signed overflow is undefined behaviour, so the bounds must clamp.
    EXPECT_EQ(cache.check_and_record("a", min, min + 10), NonceCache::Outcome::Accepted);
    EXPECT_EQ(cache.check_and_record("b", max, max - 10), NonceCache::Outcome::Accepted);
}

TEST(NonceWindow, ConcurrentRequestsWithOneNonceAcceptOnce) {
    NonceCache cache;
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // The look-up and the recording have to be one step under the cache's own locking. If
            // they were separate, two threads could both find the nonce absent and both be
            // accepted.
            if (cache.check_and_record("same", kNow, kNow) == NonceCache::Outcome::Accepted) ++accepted;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(accepted.load(), 1);
}

TEST(Timestamp, Parsing) {
    struct Case {
        std::string_view text;
        std::optional<int64_t> value;
    };
    // One leading sign and leading zeros are allowed, but spaces, fractions and trailing letters
    // are not. The two int64_t limits parse, and one step beyond either gives no value instead of
    // wrapping round.
    const Case cases[] = {
        {"1700000000", kNow}, {"+1700000000", kNow}, {"0001700000000", kNow}, {"-5", -5}, {"0", 0},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", std::nullopt}, {"-9223372036854775809", std::nullopt},
        {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"1.5", std::nullopt},
        {"12a", std::nullopt}, {"+-1", std::nullopt}, {" 1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_timestamp(c.text), c.value) << c.text;
}

TEST(Bearer, Prefixes) {
    Secret token("s3cret");
    struct Case {
        std::optional<std::string_view> header;
        bool accepted;
    };
    // The scheme is matched with its exact case, blanks around the token are ignored, and the
    // token must match in full. The \x7f literal is split in two because the "e" after it would
    // otherwise be read as another hex digit.
    const Case cases[] = {
        {"Bearer s3cret", true},      {"Bearer s3cret  ", true}, {"Bearer \ts3cret", true},
        {"bearer s3cret", false},     {"Bearer", false},         {"Bearer ", false},
        {"Bearer    ", false},        {"Bearer  s3cre", false},  {"Bearer s3cretX", false},
        {"Basic s3cret", false},      {std::nullopt, false},     {"Bearer s3cr\x7f" "et", false},
        {"Bearer s3cret\xc3\xa9", false},
    };
    for (const auto& c : cases) EXPECT_EQ(bearer_accepts(token, c.header), c.accepted) << c.header.value_or("<none>");
}

TEST(HmacClaim, HeaderRules) {
    const std::string sig(64, 'a');
    const std::string component = "quillmark:" + sig;
    const std::string nonce128(128, 'n');
    const std::string nonce129(129, 'n');
    using V = std::optional<std::string>;
    struct Case {
        V component, timestamp, nonce;
        bool read;
    };
    // All three headers are required. Blanks around the component are trimmed, and its
    // "quillmark:" prefix must be followed by a signature. A nonce may have 128 characters but not
    // 129, and one of blanks alone counts as empty.
    const Case cases[] = {
        {component, "1700000000", "n-1", true},
        {" " + component + " ", "+01700000000", nonce128, true},
        {component, "1700000000", nonce129, false},
        {component, "1700000000", "", false},
        {component, "1700000000", "   ", false},
        {component, "1700000000", std::nullopt, false},
        {"quillmark:", "1700000000", "n-1", false},
        {"tarnwick:" + sig, "1700000000", "n-1", false},
        {std::nullopt, "1700000000", "n-1", false},
        {component, "soon", "n-1", false},
        {component, std::nullopt, "n-1", false},
        {component, "1700000000", "n\x80", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_hmac_claim(c.component, c.timestamp, c.nonce).has_value(), c.read)
            << c.component.value_or("<none>") << " / " << c.timestamp.value_or("<none>") << " / "
            << c.nonce.value_or("<none>");
    // The claim holds the signature without its prefix and the timestamp as a number, so
    // "+01700000000" comes out equal to kNow.
    auto claim = read_hmac_claim(component, "+01700000000", "n-1");
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->signature, sig);
    EXPECT_EQ(claim->timestamp, kNow);
}

TEST(HmacAccepts, SignatureCaseAndCacheUse) {
    Secret key("k3y");
    NonceCache cache;
    std::string good = sign_request(key, "GET", "/api/v1/files", "", kNow, "n-1");
    std::string upper = good;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The signature is compared as lower-case hex. It is checked before the nonce is recorded, so
    // a badly signed request cannot use up the nonce of a genuine one.
    EXPECT_FALSE(hmac_accepts(key, cache, HmacClaim{upper, kNow, "n-1"}, "GET", "/api/v1/files", "", kNow));
    EXPECT_EQ(cache.size(), 0u) << "an invalid signature leaves the cache alone";
    // The same claim is sent twice: the first call records the nonce, and the second is refused as
    // a replay although its signature is still right.
    EXPECT_TRUE(hmac_accepts(key, cache, HmacClaim{good, kNow, "n-1"}, "GET", "/api/v1/files", "", kNow));
    EXPECT_FALSE(hmac_accepts(key, cache, HmacClaim{good, kNow, "n-1"}, "GET", "/api/v1/files", "", kNow));
    // An empty path signs as "/".
    std::string root = sign_request(key, "GET", "/", "", kNow, "n-2");
    // A new nonce is needed here because "n-1" is already spent.
    EXPECT_TRUE(hmac_accepts(key, cache, HmacClaim{root, kNow, "n-2"}, "GET", "", "", kNow));
}

TEST(AuthMode, HmacWinsOverBearer) {
    // With both secrets set, hmac is chosen; the bearer token counts only when there is no hmac
    // secret.
    EXPECT_EQ(choose_auth_mode(Secret("t"), Secret("s")), HttpAuthMode::Hmac);
    EXPECT_EQ(choose_auth_mode(Secret("t"), std::nullopt), HttpAuthMode::Bearer);
    EXPECT_EQ(choose_auth_mode(std::nullopt, std::nullopt), HttpAuthMode::None);
    EXPECT_EQ(auth_mode_name(HttpAuthMode::Hmac), "hmac");
}

TEST(ConstantTimeEq, LengthsAndBytes) {
    EXPECT_TRUE(constant_time_eq("abc", "abc"));
    EXPECT_FALSE(constant_time_eq("abc", "abd"));
    // A matching prefix is not enough, since values of different lengths are unequal.
    EXPECT_FALSE(constant_time_eq("abc", "abcd"));
    EXPECT_TRUE(constant_time_eq("", ""));
}

} // namespace
} // namespace quillmark::http
