// The strict record reader: forms, presence, raw JSON kept as sent, and the rejection texts.
#include <gtest/gtest.h>

#include "http/exchange/request_records.h"

namespace quillmark::http {
namespace {

// Runs JSON bodies through the record reader against a specification per request type and checks
// either the fields read or the exact rejection. Fields are addressed by their position in the
// specification, for the object form and the array form alike, so reordering a specification
// changes the array form and these indexes together. ok() and rejection() unpack the two possible
// results: the first reports an unexpected refusal as a test failure, the second turns a
// successful read into the word "read". Later tests cover the content type and a body that could
// not be buffered, both handled before any JSON is parsed.
RecordValue ok(std::variant<RecordValue, BodyRejection> read) {
    if (const auto* rejection = std::get_if<BodyRejection>(&read)) {
        ADD_FAILURE() << rejection->text;
        return {};
    }
    return std::get<RecordValue>(std::move(read));
}

// The word "read" matches none of the expected rejection texts, so a body accepted by mistake
// shows up as a plain mismatch.
std::string rejection(const std::variant<RecordValue, BodyRejection>& read) {
    const auto* refused = std::get_if<BodyRejection>(&read);
    return refused != nullptr ? refused->text : "read";
}

TEST(RecordReaderTest, ObjectAndArrayForms) {
    // The three elements mix both forms: an object, an array filling slots 0 and 1, and an empty
    // array. Fields that are left out read as empty text, so the last element is accepted with an
    // empty path.
    const auto files = ok(read_record(R"({"paths":[{"path":"src/a.py"},["b.py","py"],[]]})", kResolveFilesRequest));
    ASSERT_EQ(files.fields[0].records.size(), 3u);
    EXPECT_EQ(files.fields[0].records[0].fields[0].text, "src/a.py");
    EXPECT_EQ(files.fields[0].records[0].fields[1].text, "");
    EXPECT_EQ(files.fields[0].records[1].fields[1].text, "py");
    EXPECT_EQ(files.fields[0].records[2].fields[0].text, "");
    EXPECT_TRUE(ok(read_record(R"({"paths": []})", kResolveFilesRequest)).fields[0].records.empty());

    // Reading stops at the bracket that closes the array form, so the words after it do not cause
    // a rejection.
    const auto locator = ok(read_record(R"(["python:function:a.f"] this is not JSON)", kResolveLocatorRequest));
    EXPECT_EQ(locator.fields[0].text, "python:function:a.f");
    const auto linkage = ok(read_record(R"({"entity_ids":["a\u00e9\ud83d\ude00"],"confidence":null,"limit":null})", kLinkageBatchRequest));
    EXPECT_EQ(linkage.fields[0].texts, std::vector<std::string>{"a\xc3\xa9\xf0\x9f\x98\x80"});
    EXPECT_FALSE(linkage.fields[1].present);
    EXPECT_FALSE(linkage.fields[2].present);
    // 4294967295 is the largest value a u32 holds; the rejection table has the next one up,
    // 4294967296, refused.
    EXPECT_EQ(ok(read_record(R"({"entity_ids":[],"limit":4294967295})", kLinkageBatchRequest)).fields[2].number, 4294967295u);
    // The array may end before an optional last slot: two elements fill slots 0 and 1, and slot 2
    // is reported as not present.
    const auto resolve = ok(read_record(R"(["", ["a.b"]])", kResolveRequest));
    EXPECT_EQ(resolve.fields[1].texts, std::vector<std::string>{"a.b"});
    EXPECT_FALSE(resolve.fields[2].present);
}

TEST(RecordReaderTest, RawJsonIsKeptAsSent) {
    // The raw field keeps its inner blanks, the spelling 1.50, the repeated key and the undecoded
    // escape. Blanks around the value are not part of it. Null is kept here as the text "null"
    // rather than treated as absent, unlike an optional field.
    const auto write = ok(read_record(
        R"({"facts":[{"qualname":"q","tarnwick_json": {"a": 1.50,  "b":2e3, "a":[null, "\u0041"]} },{"qualname":"r","tarnwick_json":null}]})",
        kWriteTaintFactsRequest));
    ASSERT_EQ(write.fields[2].records.size(), 2u);
    EXPECT_EQ(write.fields[2].records[0].fields[1].text, R"({"a": 1.50,  "b":2e3, "a":[null, "\u0041"]})");
    EXPECT_EQ(write.fields[2].records[1].fields[1].text, "null");

    // One million opening and one million closing brackets must come back as 2,000,000 characters.
    // A reader that recursed once per level could exhaust the call stack here, so nesting depth in
    // raw JSON must not turn into call depth.
    std::string deep = R"({"facts":[{"qualname":"q","tarnwick_json":)";
    deep += std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}]}";
    EXPECT_EQ(ok(read_record(deep, kWriteTaintFactsRequest)).fields[2].records[0].fields[1].text.size(), 2'000'000u);
    std::string open = R"({"facts":[{"qualname":"q","tarnwick_json":)" + std::string(1'000'000, '[');
    // rfind with position 0 tests for a prefix, which leaves the position suffix out of the
    // comparison.
    EXPECT_EQ(rejection(read_record(open, kWriteTaintFactsRequest)).rfind("Failed to parse the request body as JSON: EOF while parsing a list", 0), 0u);
}

TEST(RecordReaderTest, RejectionTexts) {
    // The two prefixes separate well-formed JSON that does not fit the record from text that is
    // not valid JSON.
    const std::string shape = "Failed to deserialize the JSON body into the target type: ";
    const std::string syntax = "Failed to parse the request body as JSON: ";
    struct Case {
        const RecordSpec* spec;
        std::string body;
        std::string text; // without the position suffix
    };
    // A repeated key takes precedence over a wrong value: path null alone is a type error, but
    // path null twice is a duplicate. For the array form, the length in the message is the index
    // of the first required slot left unfilled. With [""] for the taint facts, slot 0 is given,
    // slot 1 may be absent and slot 2 holds the required facts, hence length 2. Nested errors
    // carry a path such as paths[0].path in front.
    const Case cases[] = {
        {&kBatchGetRequest, "{}", shape + "missing field `qualnames`"},
        {&kWriteTaintFactsRequest, "{}", shape + "missing field `facts`"},
        {&kBatchGetRequest, R"({"qualnames":"a"})", shape + "qualnames: invalid type: string \"a\", expected a sequence"},
        {&kResolveFilesRequest, R"({"paths":["a.py"]})", shape + "paths[0]: invalid type: string \"a.py\", expected struct ResolveFileQuery"},
        {&kResolveFilesRequest, R"({"paths":[{"path":null}]})", shape + "paths[0].path: invalid type: null, expected a string"},
        {&kResolveLocatorRequest, R"({"locator":null,"locator":"x"})", shape + "duplicate field `locator`"},
        {&kResolveLocatorRequest, R"({"extra":1})", shape + "extra: unknown field `extra`, expected `locator`"},
        {&kResolveFilesRequest, R"({"paths":[{"path":null,"path":null}],"paths":1})", shape + "paths[0]: duplicate field `path`"},
        {&kWriteTaintFactsRequest, R"({"facts":[{"bogus":1}]})",
         shape + "facts[0].bogus: unknown field `bogus`, expected one of `qualname`, `tarnwick_json`, `scan_id`, "
                 "`content_hash_at_compute`, `sei`"},
        {&kWriteTaintFactsRequest, R"({"facts":[{"qualname":"q"}]})", shape + "facts[0]: missing field `tarnwick_json`"},
        {&kResolveRequest, "[]", shape + "invalid length 1, expected struct ResolveRequest with 3 elements"},
        {&kWriteTaintFactsRequest, R"([""])", shape + "invalid length 2, expected struct WriteTaintFactsRequest with 3 elements"},
        {&kResolveRequest, R"(["", [], null, 1])", syntax + "trailing characters"},
        {&kBatchGetRequest, R"(["", [],])", syntax + "trailing comma"},
        {&kLinkageBatchRequest, R"({"entity_ids":[],"limit":-1})", shape + "limit: invalid value: integer `-1`, expected u32"},
        {&kLinkageBatchRequest, R"({"entity_ids":[],"limit":4294967296})", shape + "limit: invalid value: integer `4294967296`, expected u32"},
        {&kLinkageBatchRequest, R"({"entity_ids":[],"limit":2.5})", shape + "limit: invalid type: floating point `2.5`, expected u32"},
        {&kLinkageBatchRequest, R"({"entity_ids":[],"limit":"5"})", shape + "limit: invalid type: string \"5\", expected u32"},
        {&kLinkageBatchRequest, R"({"entity_ids":[1]})", shape + "entity_ids[0]: invalid type: integer `1`, expected a string"},
        {&kLinkageBatchRequest, R"({"entity_ids":true})", shape + "entity_ids: invalid type: boolean `true`, expected a sequence"},
        {&kLinkageBatchRequest, "\"x\"", shape + "invalid type: string \"x\", expected struct LinkageBatchRequest"},
        {&kLinkageBatchRequest, R"({"extra":1,"confidence":2})", shape + "extra: unknown field `extra`, expected one of `entity_ids`, `confidence`, `limit`"},
        {&kResolveLocatorRequest, "", syntax + "EOF while parsing a value"},
        {&kResolveLocatorRequest, " \n\t", syntax + "EOF while parsing a value"},
        {&kResolveLocatorRequest, "\xEF\xBB\xBF{}", syntax + "expected value"},
        {&kResolveLocatorRequest, R"({"locator" "x"})", syntax + "expected `:`"},
        {&kResolveLocatorRequest, R"({"locator":"x" 1})", syntax + "expected `,` or `}`"},
        {&kResolveLocatorRequest, R"({"locator":"x\q"})", syntax + "invalid escape"},
        {&kResolveLocatorRequest, "{\"locator\":\"x\x01\"}", syntax + "control character (\\u0000-\\u001F) found while parsing a string"},
        {&kResolveLocatorRequest, "{\"locator\":\"\xff\"}", syntax + "invalid unicode code point"},
        {&kResolveLocatorRequest, R"({"locator":"\ud800x"})", syntax + "lone leading surrogate in hex escape"},
        {&kResolveLocatorRequest, R"({"locator":"x)", syntax + "EOF while parsing a string"},
        {&kResolveLocatorRequest, R"({1:2})", syntax + "key must be a string"},
        {&kResolveLocatorRequest, R"({"locator":"x",})", syntax + "trailing comma"},
        {&kWriteTaintFactsRequest, R"({"facts":[{"qualname":"q","tarnwick_json":{"a" 1}}]})", syntax + "expected `:`"},
        {&kWriteTaintFactsRequest, R"({"facts":[{"qualname":"q","tarnwick_json":[1,]}]})", syntax + "trailing comma"},
        {&kWriteTaintFactsRequest, R"({"facts":[{"qualname":"q","tarnwick_json":nul}]})", syntax + "expected ident"},
        {&kWriteTaintFactsRequest, R"({"facts":[{"qualname":"q","tarnwick_json":01}]})", syntax + "invalid number"},
        {&kWriteTaintFactsRequest, R"({"facts":[{"qualname":"q","tarnwick_json":}]})", syntax + "expected value"},
    };
    for (const auto& c : cases) {
        const std::string text = rejection(read_record(c.body, *c.spec));
        EXPECT_EQ(text.substr(0, c.text.size()), c.text) << c.body;
        // The search starts where the expected text ends, so the position has to come after it and
        // cannot be matched inside the message.
        EXPECT_NE(text.find(" at line ", c.text.size()), std::string::npos) << c.body << " -> " << text;
    }
    EXPECT_EQ(rejection(read_record("{\n  \"qualnames\": 1}", kBatchGetRequest)).find(" at line 2 column"), 
              shape.size() + std::string("qualnames: invalid type: integer `1`, expected a sequence").size());
}

TEST(RecordReaderTest, ContentTypes) {
    for (const char* accepted : {"application/json", "application/json; charset=utf-8", "application/problem+json", "Application/JSON"})
        EXPECT_TRUE(is_json_content_type(accepted)) << accepted;
    // The +json suffix needs a subtype name in front of it, and a longer word such as jsonx is not
    // a match. A byte outside ASCII also leads to refusal.
    for (const char* refused : {"text/plain", "application/jsonx", "application/+json", "json", "application/json\x80"})
        EXPECT_FALSE(is_json_content_type(refused)) << refused;
    EXPECT_FALSE(is_json_content_type(std::nullopt));
    // The body {} would by itself be refused for its missing qualnames, so this text shows that
    // the content type is judged first.
    auto refused = read_body_record("text/plain", std::string("{}"), "", kBatchGetRequest);
    EXPECT_EQ(rejection(refused), "Expected request with `Content-Type: application/json`");
    // Without a body, the reason passed alongside it becomes the end of the rejection text.
    EXPECT_EQ(rejection(read_body_record("application/json", std::nullopt, "length limit exceeded", kBatchGetRequest)),
              "Failed to buffer the request body: length limit exceeded");
}

} // namespace
} // namespace quillmark::http
