// Reading an analyze_file reply straight from its text: what it takes must be exactly what the
// value tree and the record decoding give, and what it is unsure of it must leave to them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/records/reply_reader.h"
#include "plugin/support/reply_description.h"

namespace quillmark::plugin::records {
namespace {

using base::Json;
using quillmark::testing::described;
using quillmark::testing::read_generally;

// The parts are joined as raw text, neither parsed nor escaped. That lets a case hold broken JSON,
// or an id that no integer type of the reader could carry.
std::string reply(std::string_view result, std::string_view id = "7") {
    return std::string(R"({"jsonrpc":"2.0","id":)") + std::string(id) + R"(,"result":)" + std::string(result) + "}";
}

// The text begins with the brace and the first member, so inserting at position 1 adds a member in
// front of the id. The inserted text must end with a comma.
constexpr const char* kEntity =
    R"({"id":"p:function:m.f","kind":"function","qualified_name":"m.f","source":{"file_path":"m.py"}})";

// Each body is read in both ways and the two results must have the same description. The general
// reading is the reference, so no expected records are written out here.
TEST(ReplyReader, TakesWhatTheValueTreeGivesWithTheSameRecords) {
    // In the raw literals the backslashes belong to the JSON, so the reader has to decode the
    // escapes itself. The numbers in the full entity are the ends of the 64-bit ranges,
    // 18446744073709551615 and -9223372036854775808, which would lose digits if they passed
    // through a double. A repeated name is taken only inside a nested value, where the last one
    // wins.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"no records", reply(R"({"entities":[]})")},
        {"members in any order, white space between tokens",
         " \r\n\t{ \"result\" : { \"entities\" : [ ] } , \"id\" : 7 , \"jsonrpc\" : \"2.0\" } \n"},
        {"envelope and result members nobody names", reply(R"({"entities":[],"later":{"x":[1]}})").insert(1,
                                                                                                      "\"trace\":[null],")},
        {"an entity in full",
         reply(R"({"entities":[{"id":"p:class:m.C","kind":"class","qualified_name":"m.C",
             "source":{"file_path":"m.py","source_range":{"start_line":3,"end_line":9},"byte":-0},
             "parent_id":"p:module:m","signature":{"params":"(a, b=\"x\") -> int","z":[true,false,null],"a":1},
             "tags":["b","a","b"],"docstring":"\u00e9\ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t\u0000 \u2028",
             "big":18446744073709551615,"low":-9223372036854775808}]})")},
        {"optional members null",
         reply(R"({"entities":[{"id":"i","kind":"k","qualified_name":"q","source":{"file_path":""},
             "parent_id":null,"signature":null}]})")},
        {"a repeated name inside a value keeps its last value",
         reply(R"({"entities":[{"id":"i","kind":"k","qualified_name":"q","source":{"file_path":"f"},
             "signature":{"a":1,"a":{"b":2},"c":[],"c":"last"}}]})")},
        {"edges of each confidence form",
         reply(R"({"entities":[],"edges":[
             {"kind":"calls","from_id":"a","to_id":"b","source_byte_start":0,"source_byte_end":12,
              "confidence":"ambiguous","properties":{"candidates":["x","y"]},"note":"kept"},
             {"kind":"calls","from_id":"a","to_id":"c","confidence":{"inferred":null},"source_byte_start":null},
             {"kind":"imports","from_id":"a","to_id":"d","properties":null}]})")},
        {"one plain entity", reply(std::string(R"({"entities":[)") + kEntity + "]}")},
        {"statistics, call sites and findings",
         reply(R"({"entities":[],"stats":{"unresolved_call_sites_total":2,"reference_sites_total":3,
             "references_resolved_total":4,"references_skipped_external_total":5,"references_skipped_cap_total":6,
             "unresolved_reference_sites_total":7,"pyright_query_latency_ms":[1,2],"pyright_index_parse_latency_ms":[],
             "extractor_parse_latency_ms":9,"unknown":{"x":1},
             "unresolved_call_sites":[{"caller_entity_id":"c","site_ordinal":0,"source_byte_start":-4,
             "source_byte_end":10,"callee_expr":"g.h","column":3}]},
             "findings":[{"subcode":"S1","severity":null,"message":"m","metadata":{"k":"v","n":[1]},"other":0},
             {"subcode":"S2","severity":"warning","message":""}]})")},
        {"a digest of the bytes analysed", reply(std::string(R"({"entities":[],"source_sha256":")") +
                                                 std::string(64, 'a') + "\"}")},
        {"no bytes analysed", reply(R"({"entities":[],"source_sha256":null})")},
        {"a digest in another form says nothing", reply(R"({"entities":[],"source_sha256":"ABC"})")},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        // This goes first to prove that the body is good, so that an empty direct result can only
        // mean that the direct reader declined it.
        auto general = read_generally(body, 7);
        ASSERT_TRUE(general.has_value()) << body;
        // Declining would still be harmless to a caller that can fall back, but here it would
        // leave nothing to compare.
        auto direct = read_analyze_file_response(body, 7);
        ASSERT_TRUE(direct.has_value()) << body;
        // The descriptions stand in for the records, so a member that the description leaves out
        // is not compared.
        EXPECT_EQ(described(*direct), described(*general));
    }
}

// What a plug-in says of the bytes it analysed: a digest, that it read none, or nothing.
TEST(ReplyReader, ReadsWhatThePluginSaysOfItsBytes) {
    using Kind = ParsedSource::Kind;
    // Sixty-four lowercase hexadecimal digits are the form that is recognised. One digit fewer, or
    // the same length in capitals, falls outside it.
    const std::string digest(64, 'e');
    // An empty expectation is the default value, which stands for having said nothing. Null is
    // different and means unread. A malformed digest, or a number in its place, must not make the
    // reader decline the reply: the records are still taken and only the digest is dropped.
    const std::vector<std::pair<std::string, ParsedSource>> cases = {
        {R"({"entities":[]})", {}},
        {R"({"entities":[],"source_sha256":null})", {Kind::Unread, {}}},
        {R"({"entities":[],"source_sha256":")" + digest + "\"}", {Kind::Sha256, digest}},
        {R"({"entities":[],"source_sha256":")" + std::string(63, 'e') + "\"}", {}},
        {R"({"entities":[],"source_sha256":")" + std::string(64, 'E') + "\"}", {}},
        {R"({"entities":[],"source_sha256":7})", {}},
    };
    for (const auto& [result, expected] : cases) {
        SCOPED_TRACE(result);
        // The body is a temporary that is gone after this statement, so the result must own its
        // strings and not point into the text.
        auto direct = read_analyze_file_response(reply(result), 7);
        ASSERT_TRUE(direct.has_value());
        EXPECT_EQ(direct->source, expected);
        // The general way is held to the same expectation, since the two may not differ on which
        // digests count.
        auto general = read_generally(reply(result), 7);
        ASSERT_TRUE(general.has_value());
        EXPECT_EQ(general->source, expected);
    }
}

// An empty result means "not read here" and is no verdict on the body. An error response, 1.5 and
// 1e3 are all well-formed JSON, and they are declined just as a truncated body is.
TEST(ReplyReader, LeavesEveryOtherBodyToTheGeneralWay) {
    // This entity has an unnamed member at its front. The "kept member twice" case removes the
    // closing brace and appends the same name again with the value 2, which gives a duplicate
    // among the members that are carried along.
    const std::string entity_with = std::string(kEntity).insert(1, R"("extra":1,)");
    // Several rows lie one step past a boundary. The id 9223372036854775808 is one more than a
    // signed 64-bit integer holds, and 18446744073709551616 one more than an unsigned one. The
    // nesting row opens 127 arrays inside the envelope and the result, 129 containers in all.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"an error response", R"({"jsonrpc":"2.0","id":7,"error":{"code":-32000,"message":"no"}})"},
        {"result and error", R"({"jsonrpc":"2.0","id":7,"result":{"entities":[]},"error":{"code":1,"message":""}})"},
        {"another id", reply(R"({"entities":[]})", "6")},
        {"an id past the signed range", reply(R"({"entities":[]})", "9223372036854775808")},
        {"another version", R"({"jsonrpc":"1.0","id":7,"result":{"entities":[]}})"},
        {"no version", R"({"id":7,"result":{"entities":[]}})"},
        {"a result that is null", reply("null")},
        {"no entities", reply(R"({"edges":[]})")},
        {"entities that are null", reply(R"({"entities":null})")},
        {"an element that is no object", reply(R"({"entities":[1]})")},
        {"a required member missing",
         reply(R"({"entities":[{"id":"i","kind":"k","source":{"file_path":"f"}}]})")},
        {"a file path missing", reply(R"({"entities":[{"id":"i","kind":"k","qualified_name":"q","source":{}}]})")},
        {"a named member twice", reply(std::string(R"({"entities":[)") + std::string(kEntity).insert(1, "\"id\":\"x\",") + "]}")},
        {"a kept member twice",
         reply(std::string(R"({"entities":[)") + entity_with.substr(0, entity_with.size() - 1) + R"(,"extra":2}]})")},
        {"a number with a fraction",
         reply(std::string(R"({"entities":[)") + std::string(kEntity).insert(1, R"("extra":1.5,)") + "]}")},
        {"a number with an exponent", reply(R"({"entities":[],"x":1e3})")},
        {"an integer past u64", reply(R"({"entities":[],"x":18446744073709551616})")},
        {"a leading zero", reply(R"({"entities":[],"x":01})")},
        {"a negative count", reply(R"({"entities":[],"stats":{"reference_sites_total":-1}})")},
        {"an unknown confidence", reply(R"({"entities":[],"edges":[{"kind":"k","from_id":"a","to_id":"b","confidence":"sure"}]})")},
        {"a byte-order mark", "\xEF\xBB\xBF" + reply(R"({"entities":[]})")},
        {"text after the value", reply(R"({"entities":[]})") + " {}"},
        {"text that is not UTF-8", reply(R"({"entities":[],"x":"\xC0\xAF"})")},
        {"a lone surrogate", reply(R"({"entities":[],"x":"\udc00"})")},
        {"a control character unescaped", reply("{\"entities\":[],\"x\":\"a\tb\"}")},
        {"an unknown escape", reply(R"({"entities":[],"x":"\q"})")},
        {"nesting past the limit", reply(R"({"entities":[],"x":)" + std::string(127, '[') + std::string(127, ']') + "}")},
        {"a body cut short", reply(R"({"entities":[])")},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        // A failure here does not stop the loop, so one run lists every body that was wrongly
        // taken.
        EXPECT_FALSE(read_analyze_file_response(body, 7).has_value()) << body;
    }
    // Nesting just inside the limit is read: 128 containers open at once.
    std::string deepest = reply(R"({"entities":[],"x":)" + std::string(126, '[') + std::string(126, ']') + "}");
    // The envelope and the result are two containers and the arrays add 126. The general way must
    // accept this depth as well, otherwise the direct reader would be taking more than it does.
    ASSERT_TRUE(read_generally(deepest, 7).has_value());
    EXPECT_TRUE(read_analyze_file_response(deepest, 7).has_value());
}

} // namespace
} // namespace quillmark::plugin::records
