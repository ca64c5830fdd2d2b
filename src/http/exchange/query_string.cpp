// Query strings read as records, with the decoding of the WHATWG form-urlencoded format.
#include "http/exchange/query_string.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/ids/hex.h"
#include "base/utf8/utf8.h"

namespace quillmark::http {
namespace {

// Decodes a raw query string and fits it to a route's record. form_urlencoded_pairs splits the
// text and decodes both halves of each pair, read_query places them into slots that run parallel
// to the given field table, and the route readers turn those slots into typed records by fixed
// index. A query that does not fit gives an empty optional as a whole, without a reason. Bytes
// that are not UTF-8 after decoding are no cause for refusal: they go through base::utf8::lossy.
std::string form_decode(std::string_view raw) {
    std::string out = percent_decode(raw, true);
    if (base::utf8::is_valid(out)) return out;
    return base::utf8::lossy(out);
}

// One or more decimal digits, optionally after "+", within u32.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    // By now a bare "+" in the query has become a space, so a sign arrives only as "%2B": "%2B5"
    // reads as 5, while "+5" is refused.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone can still overflow: 4294967296 is one past the largest u32 and is refused.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

std::string percent_decode(std::string_view raw, bool plus_is_space) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (plus_is_space && raw[i] == '+') {
            out.push_back(' ');
            continue;
        }
        // Both digits must lie inside the text, so a "%4" at the end is copied as it stands.
        if (raw[i] == '%' && i + 2 < raw.size()) {
            int high = base::hex_digit_value(raw[i + 1]);
            int low = base::hex_digit_value(raw[i + 2]);
            if (high >= 0 && low >= 0) {
                // "%2F" gives 2 * 16 + 15 = 47, a "/". The result is not scanned again, so "%2541"
                // becomes "%41".
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(raw[i]);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> form_urlencoded_pairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    // An empty query or a trailing "&" leaves one empty last piece, which is skipped.
    while (start <= query.size()) {
        std::size_t amp = query.find('&', start);
        std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        if (!piece.empty()) {
            // Split at the first "=" and before decoding: "a=b=c" has the value "b=c", and an
            // escaped "%26" or "%3D" stays data.
            std::size_t eq = piece.find('=');
            std::string_view name = piece.substr(0, eq);
            std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
            pairs.emplace_back(form_decode(name), form_decode(value));
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return pairs;
}

std::optional<std::vector<QueryValue>> read_query(std::string_view query, std::span<const QueryField> fields) {
    std::vector<QueryValue> values(fields.size());
    for (auto& [name, value] : form_urlencoded_pairs(query)) {
        auto field = std::find_if(fields.begin(), fields.end(), [&name = name](const QueryField& f) { return f.name == name; });
        if (field == fields.end()) return std::nullopt;
        QueryValue& slot = values[static_cast<std::size_t>(field - fields.begin())];
        // The flag marks a repeat, not the value, so "path=&path=x" is refused too.
        if (slot.given) return std::nullopt;
        slot.given = true;
        if (field->form == QueryForm::U32) {
            slot.number = parse_u32(value);
            if (!slot.number) return std::nullopt;
        } else {
            slot.text = std::move(value);
        }
    }
    // Required asks only that the name was there: "qualname=" passes with an empty text.
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].presence == QueryPresence::Required && !values[i].given) return std::nullopt;
    return values;
}

std::optional<ResolveFileQuery> read_resolve_file_query(std::string_view query) {
    static constexpr std::array<QueryField, 2> kFields = {{
        {"path", QueryForm::Text, QueryPresence::Defaulted},
        {"language", QueryForm::Text, QueryPresence::Defaulted},
    }};
    auto values = read_query(query, kFields);
    if (!values) return std::nullopt;
    // The indexes follow the order of kFields.
    return ResolveFileQuery{std::move((*values)[0].text), std::move((*values)[1].text)};
}

std::optional<LinkageQuery> read_linkage_query(std::string_view query) {
    static constexpr std::array<QueryField, 3> kFields = {{
        {"confidence", QueryForm::Text, QueryPresence::Optional},
        {"limit", QueryForm::U32, QueryPresence::Optional},
        {"offset", QueryForm::U32, QueryPresence::Optional},
    }};
    auto values = read_query(query, kFields);
    if (!values) return std::nullopt;
    LinkageQuery out;
    // Keeps an absent confidence apart from an empty one.
    if ((*values)[0].given) out.confidence = std::move((*values)[0].text);
    out.limit = (*values)[1].number;
    out.offset = (*values)[2].number;
    return out;
}

std::optional<TaintFactQuery> read_taint_fact_query(std::string_view query) {
    static constexpr std::array<QueryField, 2> kFields = {{
        {"project", QueryForm::Text, QueryPresence::Defaulted},
        {"qualname", QueryForm::Text, QueryPresence::Required},
    }};
    auto values = read_query(query, kFields);
    if (!values) return std::nullopt;
    return TaintFactQuery{std::move((*values)[0].text), std::move((*values)[1].text)};
}

} // namespace quillmark::http
