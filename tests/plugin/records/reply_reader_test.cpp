// Reading an analyze_file reply straight from its text: what it takes must be exactly what the
// value tree and the record decoding give, and what it is unsure of it must leave to them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/records/reply_reader.h"
#include "plugin/wire/jsonrpc.h"

namespace quillmark::plugin::records {
namespace {

using base::Json;

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

template <class T>
Json optional_number(const std::optional<T>& number) {
    return number ? Json(*number) : Json(nullptr);
}

// A value with the JSON type of every part of it: an unsigned and a signed zero differ.
Json typed(const Json& value) {
    Json out = Json::array({static_cast<int>(value.type())});
    if (value.is_object())
        for (const auto& [name, member] : value.items()) out.push_back({name, typed(member)});
    else if (value.is_array())
        for (const auto& element : value) out.push_back(typed(element));
    else
        out.push_back(base::dump_compact(value));
    return out;
}

// Every field of the records, typed.
std::string described(const AnalyzeFileElements& read) {
    Json out = Json::object();
    auto map_of = [](const JsonMap& map) { return typed(Json(map)); };
    for (const auto& entity : read.entities) {
        if (!entity.ok()) {
            out["entities"].push_back(entity.error().joined());
            continue;
        }
        out["entities"].push_back({{"id", entity->id},
                                   {"kind", entity->kind},
                                   {"qualified_name", entity->qualified_name},
                                   {"file_path", entity->source.file_path},
                                   {"source_extra", map_of(entity->source.extra)},
                                   {"parent_id", optional_text(entity->parent_id)},
                                   {"signature", entity->signature ? typed(*entity->signature) : Json(nullptr)},
                                   {"tags", entity->tags},
                                   {"extra", map_of(entity->extra)}});
    }
    for (const auto& edge : read.edges) {
        if (!edge.ok()) {
            out["edges"].push_back(edge.error().joined());
            continue;
        }
        out["edges"].push_back({{"kind", edge->kind},
                                {"from_id", edge->from_id},
                                {"to_id", edge->to_id},
                                {"start", optional_number(edge->source_byte_start)},
                                {"end", optional_number(edge->source_byte_end)},
                                {"confidence", edge_confidence_text(edge->confidence)},
                                {"properties", edge->properties ? typed(*edge->properties) : Json(nullptr)},
                                {"extra", map_of(edge->extra)}});
    }
    const AnalyzeFileStats& s = read.stats;
    out["stats"] = {s.unresolved_call_sites_total,   s.reference_sites_total,
                    s.references_resolved_total,     s.references_skipped_external_total,
                    s.references_skipped_cap_total,  s.unresolved_reference_sites_total,
                    s.pyright_query_latency_ms,      s.pyright_index_parse_latency_ms,
                    s.extractor_parse_latency_ms};
    for (const auto& site : s.unresolved_call_sites)
        out["sites"].push_back(
            {site.caller_entity_id, site.site_ordinal, site.source_byte_start, site.source_byte_end, site.callee_expr});
    for (const auto& finding : read.findings)
        out["findings"].push_back({finding.subcode, optional_text(finding.severity), finding.message,
                                   map_of(finding.metadata)});
    return base::dump_compact(out);
}

// The general way: the response, its id and outcome, then the result's records.
std::optional<AnalyzeFileElements> read_generally(std::string_view body, std::int64_t id) {
    auto response = wire::parse_response(body);
    if (!response.ok() || response->id != id || !std::holds_alternative<Json>(response->outcome)) return std::nullopt;
    auto decoded = decode_analyze_file_elements(std::get<Json>(std::move(response->outcome)));
    if (!decoded.ok()) return std::nullopt;
    return std::move(decoded).value();
}

std::string reply(std::string_view result, std::string_view id = "7") {
    return std::string(R"({"jsonrpc":"2.0","id":)") + std::string(id) + R"(,"result":)" + std::string(result) + "}";
}

constexpr const char* kEntity =
    R"({"id":"p:function:m.f","kind":"function","qualified_name":"m.f","source":{"file_path":"m.py"}})";

TEST(ReplyReader, TakesWhatTheValueTreeGivesWithTheSameRecords) {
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
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        auto general = read_generally(body, 7);
        ASSERT_TRUE(general.has_value()) << body;
        auto direct = read_analyze_file_response(body, 7);
        ASSERT_TRUE(direct.has_value()) << body;
        EXPECT_EQ(described(*direct), described(*general));
    }
}

TEST(ReplyReader, LeavesEveryOtherBodyToTheGeneralWay) {
    const std::string entity_with = std::string(kEntity).insert(1, R"("extra":1,)");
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
        EXPECT_FALSE(read_analyze_file_response(body, 7).has_value()) << body;
    }
    // Nesting just inside the limit is read: 128 containers open at once.
    std::string deepest = reply(R"({"entities":[],"x":)" + std::string(126, '[') + std::string(126, ']') + "}");
    ASSERT_TRUE(read_generally(deepest, 7).has_value());
    EXPECT_TRUE(read_analyze_file_response(deepest, 7).has_value());
}

} // namespace
} // namespace quillmark::plugin::records
