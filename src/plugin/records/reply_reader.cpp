// Reading an analyze_file reply in one pass over its text. Every rule here is the general
// reading's or stricter: what this reader accepts, the value tree and the record decoding
// accept too, with the same values; whatever it is unsure of it declines. Its replies are the
// host's main load, and the tree cost an allocation per member, string and container.
#include "plugin/records/reply_reader.h"

#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "base/ids/hex.h"
#include "base/utf8/utf8.h"
#include "plugin/records/json_decode.h"
#include "plugin/wire/jsonrpc.h"

namespace quillmark::plugin::records {

// Each entity and edge goes into its own slot as the outcome of its own decode, so a malformed one
// leaves an error there while its neighbours survive, and slots keep the order sent. Only a fault
// in the shape of the result itself, caught by the first decode, ends the call with an error.
base::Result<AnalyzeFileElements> decode_analyze_file_elements(base::Json result) {
    AnalyzeFileResult decoded = QM_TRY(decode_analyze_file_result(std::move(result)));
    AnalyzeFileElements out;
    out.entities.reserve(decoded.entities.size());
    for (base::Json& entity : decoded.entities) out.entities.push_back(decode_raw_entity(std::move(entity)));
    out.edges.reserve(decoded.edges.size());
    for (base::Json& edge : decoded.edges) out.edges.push_back(decode_raw_edge(std::move(edge)));
    out.stats = std::move(decoded.stats);
    out.findings = std::move(decoded.findings);
    out.source = std::move(decoded.source);
    return out;
}

namespace {

using base::Json;

// The members a record has seen, to decline one named twice (the tree would keep the last).
class Seen {
public:
    // Tests and marks in one step: the first call for a member sets its bit, a second finds the
    // bit and returns false. For member 3 the bit is 8. Indices must stay below the bit width of
    // unsigned; the highest used here is 9.
    bool first(unsigned member) {
        unsigned bit = 1u << member;
        if ((m_bits & bit) != 0) return false;
        m_bits |= bit;
        return true;
    }
    // Asked once the object has been read, to tell whether a required member came at all.
    bool has(unsigned member) const { return (m_bits & (1u << member)) != 0; }

private:
    unsigned m_bits = 0;
};

// A pull reader over one text. Each read returns false to decline; the reader is then spent.
class Reader {
public:
    // Holds pointers into the text and copies nothing, so the text must outlive the reader.
    explicit Reader(std::string_view text) : m_at(text.data()), m_end(text.data() + text.size()) {}

    // Only white space left.
    bool at_end() {
        skip_space();
        return m_at == m_end;
    }

    // An object, each member's name given to `member`, which reads its value.
    template <class F>
    bool object(F&& member) {
        // Every successful way out must pass through close(), or the depth count would creep up
        // with each sibling. A failed read may leave the count raised, since the reader is not
        // used again.
        if (!open('{')) return false;
        // The empty object is settled before the loop, because the loop insists on a name. That
        // also declines a trailing comma: after `{"a":1,` a closing brace is not the quote that
        // string() expects.
        if (next_is('}')) return close();
        // One buffer serves all names of this object, so the reference given to `member` holds
        // only until the next name is read; a callback that keeps the name has to copy it.
        std::string name;
        for (;;) {
            // The evaluation order of this condition is the order of the text. The callback must
            // consume exactly one value, or the comma or brace looked for next will not be found.
            if (!string(name) || !expect(':') || !member(name)) return false;
            if (next_is(',')) continue;
            if (!expect('}')) return false;
            return close();
        }
    }

    // An array, `element` reading each element.
    template <class F>
    bool array(F&& element) {
        if (!open('[')) return false;
        if (next_is(']')) return close();
        for (;;) {
            // In `[1,]` the comma leads back here, where the closing bracket is no element, so the
            // array is declined.
            if (!element()) return false;
            if (next_is(',')) continue;
            if (!expect(']')) return false;
            return close();
        }
    }

    // Copies each run of plain bytes with a single append and stops only at a quote, a backslash,
    // a control character or the end of the text. The output is cleared first, so callers can
    // reuse one string.
    bool string(std::string& out) {
        if (!expect('"')) return false;
        out.clear();
        for (;;) {
            const char* start = m_at;
            while (m_at != m_end && *m_at != '"' && *m_at != '\\' && static_cast<unsigned char>(*m_at) >= 0x20) ++m_at;
            out.append(start, m_at);
            // The text ended before the closing quote.
            if (m_at == m_end) return false;
            char c = *m_at++;
            if (c == '"') break;
            if (c != '\\' || !escape(out)) return false; // a control character must be escaped
        }
        // One check over the finished text covers the raw bytes. Escapes can't mend a broken
        // sequence among them, since each adds whole code points of its own.
        return base::utf8::is_valid(out);
    }

    // An integer without fraction or exponent: as the tree types it, unsigned unless negative.
    bool integer(bool& negative, std::uint64_t& magnitude) {
        skip_space();
        negative = m_at != m_end && *m_at == '-';
        if (negative) ++m_at;
        // At least one digit must follow at once: a lone minus, or a space after it, is declined.
        // This is also what turns away any character that starts no JSON value when value() falls
        // through to here.
        if (m_at == m_end || *m_at < '0' || *m_at > '9') return false;
        magnitude = 0;
        // Only the zero itself is consumed, so in "01" the 1 is still there for the check after
        // the digits to decline.
        if (*m_at == '0') {
            ++m_at;
        } else {
            while (m_at != m_end && *m_at >= '0' && *m_at <= '9') {
                auto digit = static_cast<std::uint64_t>(*m_at - '0');
                // Tests for overflow before multiplying. For 18446744073709551615 the last step
                // has magnitude 1844674407370955161 and digit 5, and (max - 5) / 10 is that same
                // number, so it passes; with digit 6 the quotient is one less and the number is
                // declined.
                if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
                magnitude = magnitude * 10 + digit;
                ++m_at;
            }
        }
        // A fraction or exponent makes a float, and digits after a leading zero are a fault.
        if (m_at != m_end && (*m_at == '.' || *m_at == 'e' || *m_at == 'E' || (*m_at >= '0' && *m_at <= '9')))
            return false;
        // Beyond the signed range the tree reads a float.
        return !negative || magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    }

    bool i64(std::int64_t& out) {
        bool negative = false;
        std::uint64_t magnitude = 0;
        if (!integer(negative, magnitude)) return false;
        if (!negative) {
            // A positive number above the signed maximum is a valid integer but does not fit the
            // field.
            if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
            out = static_cast<std::int64_t>(magnitude);
            return true;
        }
        // The subtraction wraps in unsigned arithmetic and the cast brings it back: 5 becomes 2^64
        // - 5, then -5. It also works for 2^63, the magnitude of the smallest value, which could
        // not be negated after a cast to signed.
        out = static_cast<std::int64_t>(0 - magnitude);
        return true;
    }

    bool u64(std::uint64_t& out) {
        bool negative = false;
        // The magnitude lands in `out` before the sign is judged, so after "-5" is declined the
        // field holds 5; a declined read's output must be dropped.
        if (!integer(negative, out)) return false;
        return !negative || out == 0; // "-0" is the tree's signed zero, which decodes as 0
    }

    // The literal null, consumed when it is next.
    bool null_next() {
        skip_space();
        // A miss consumes only white space, so the caller can go on to read the typed value. What
        // follows the word needs no check: in "nullx" the x fails where a comma, a closing bracket
        // or the end is looked for.
        if (m_end - m_at < 4 || std::memcmp(m_at, "null", 4) != 0) return false;
        m_at += 4;
        return true;
    }

    // Any value, as the tree holds it.
    bool value(Json& out) {
        // Recurses for nested containers, with open() bounding the depth. A number with a fraction
        // or exponent is declined even deep inside an extra member, and that declines the whole
        // reply.
        skip_space();
        if (m_at == m_end) return false;
        switch (*m_at) {
        case '{': {
            out = Json::object();
            auto& members = out.get_ref<Json::object_t&>();
            // A name repeated inside a free-form object reaches the same slot again and the later
            // value replaces the earlier, so `{"a":[1],"a":2}` gives 2, as in the tree.
            return object([&](const std::string& name) { return value(members[name]); });
        }
        case '[': {
            out = Json::array();
            auto& elements = out.get_ref<Json::array_t&>();
            // The reference to the new element lasts until the vector next grows; the element is
            // read to its end before another is added.
            return array([&] { return value(elements.emplace_back()); });
        }
        case '"': {
            std::string text;
            if (!string(text)) return false;
            out = std::move(text);
            return true;
        }
        case 't': return literal("true", Json(true), out);
        case 'f': return literal("false", Json(false), out);
        case 'n': return literal("null", Json(nullptr), out);
        default: {
            bool negative = false;
            std::uint64_t magnitude = 0;
            if (!integer(negative, magnitude)) return false;
            // Negative numbers are stored as signed and the rest as unsigned, since later decoding
            // goes by the stored type.
            if (negative) out = static_cast<std::int64_t>(0 - magnitude);
            else out = magnitude;
            return true;
        }
        }
    }

private:
    // The general reading refuses more than this many containers open at once.
    static constexpr std::size_t kMaxDepth = base::kDefaultMaxJsonDepth;

    void skip_space() {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t')) ++m_at;
    }
    bool expect(char c) {
        skip_space();
        if (m_at == m_end || *m_at != c) return false;
        ++m_at;
        return true;
    }
    // Like expect(), consumes the character on a match and leaves it on a miss; here a miss is an
    // ordinary answer that sends the caller to another branch.
    bool next_is(char c) {
        skip_space();
        if (m_at == m_end || *m_at != c) return false;
        ++m_at;
        return true;
    }
    // Counts containers open at the same time, not containers in total: close() takes each one off
    // again. With kMaxDepth already open, the next bracket raises the count past the limit and is
    // declined.
    bool open(char c) { return expect(c) && ++m_depth <= kMaxDepth; }
    // Returns true so that a finished container can end with `return close()`.
    bool close() {
        --m_depth;
        return true;
    }
    bool literal(std::string_view word, Json value, Json& out) {
        // The length is compared first, so the view can't reach past the end of the text.
        if (static_cast<std::size_t>(m_end - m_at) < word.size() || std::string_view(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        out = std::move(value);
        return true;
    }
    bool hex4(unsigned& out) {
        // Checked once for all four digits, so the loop can advance without looking for the end.
        if (m_end - m_at < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = base::hex_digit_value(*m_at++);
            if (digit < 0) return false;
            // The most significant digit comes first: "00e9" goes 0, 0, 14, 233.
            out = out * 16 + static_cast<unsigned>(digit);
        }
        return true;
    }
    // After a backslash; a lone or reversed surrogate is declined, as the tree refuses it.
    bool escape(std::string& out) {
        if (m_at == m_end) return false;
        switch (*m_at++) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': break;
        default: return false;
        }
        unsigned code = 0;
        if (!hex4(code)) return false;
        // A low half may only follow a high one, so meeting it first is declined.
        if (code >= 0xDC00 && code <= 0xDFFF) return false;
        if (code >= 0xD800 && code <= 0xDBFF) {
            unsigned low = 0;
            // The second escape must follow directly, with nothing between the halves.
            if (m_end - m_at < 2 || m_at[0] != '\\' || m_at[1] != 'u') return false;
            m_at += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            // Each half carries ten bits. For D83D and DE00 this is 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        base::utf8::append(out, static_cast<char32_t>(code));
        return true;
    }

    const char* m_at;
    const char* m_end;
    std::size_t m_depth = 0;
};

// Each reads one record the way its decode_* counterpart decodes it from the tree, members in
// any order, unnamed ones skipped or kept in `extra` as that record does.

bool optional_string(Reader& in, std::optional<std::string>& out) {
    // Null must be tried first, because string() accepts nothing but a quote.
    if (in.null_next()) {
        out.reset();
        return true;
    }
    // Fills the optional in place. A failed read leaves it engaged with partial text, which goes
    // away with the declined reply.
    return in.string(out.emplace());
}

bool optional_value(Reader& in, std::optional<Json>& out) {
    Json value;
    if (!in.value(value)) return false;
    // Only a null as the whole value counts as absent; nulls inside an object or list are kept.
    if (value.is_null()) out.reset();
    else out = std::move(value);
    return true;
}

bool optional_i64(Reader& in, std::optional<std::int64_t>& out) {
    if (in.null_next()) {
        out.reset();
        return true;
    }
    return in.i64(out.emplace());
}

bool string_list(Reader& in, std::vector<std::string>& out) {
    return in.array([&] { return in.string(out.emplace_back()); });
}

bool u64_list(Reader& in, std::vector<std::uint64_t>& out) {
    return in.array([&] { return in.u64(out.emplace_back()); });
}

// The value is still read in full, so a syntax fault, invalid UTF-8, a float or too much nesting
// in an ignored member declines the reply as well.
bool skipped(Reader& in) {
    Json ignored;
    return in.value(ignored);
}

// A member the record keeps as sent; one named twice is declined.
bool kept(Reader& in, JsonMap& extra, const std::string& name) {
    // Inserts a null slot and reports whether the name was new, in one lookup. Callers compare
    // their own member names first, so those do not end up in `extra`.
    auto [slot, added] = extra.try_emplace(name);
    return added && in.value(slot->second);
}

bool raw_source(Reader& in, RawSource& out) {
    Seen seen;
    bool read = in.object([&](const std::string& name) {
        if (name == "file_path") return seen.first(0) && in.string(out.file_path);
        return kept(in, out.extra, name);
    });
    return read && seen.has(0);
}

bool confidence(Reader& in, EdgeConfidence& out) {
    auto named = [&](const std::string& name) {
        if (name == "resolved") out = EdgeConfidence::Resolved;
        else if (name == "ambiguous") out = EdgeConfidence::Ambiguous;
        else if (name == "inferred") out = EdgeConfidence::Inferred;
        else return false;
        return true;
    };
    // Two forms are accepted, the bare name "resolved" and an object with that name as its only
    // member and null as its value, `{"resolved":null}`. Reading a whole value first lets both
    // share the name test.
    Json value;
    if (!in.value(value)) return false;
    if (value.is_string()) return named(value.get_ref<const std::string&>());
    if (!value.is_object() || value.size() != 1) return false;
    return named(value.begin().key()) && value.begin().value().is_null();
}

// Bits 0 to 3 are the required members. A missing parent_id, signature or tags leaves the field as
// constructed.
bool raw_entity(Reader& in, RawEntity& out) {
    Seen seen;
    bool read = in.object([&](const std::string& name) {
        if (name == "id") return seen.first(0) && in.string(out.id);
        if (name == "kind") return seen.first(1) && in.string(out.kind);
        if (name == "qualified_name") return seen.first(2) && in.string(out.qualified_name);
        if (name == "source") return seen.first(3) && raw_source(in, out.source);
        if (name == "parent_id") return seen.first(4) && optional_string(in, out.parent_id);
        if (name == "signature") return seen.first(5) && optional_value(in, out.signature);
        if (name == "tags") return seen.first(6) && string_list(in, out.tags);
        return kept(in, out.extra, name);
    });
    return read && seen.has(0) && seen.has(1) && seen.has(2) && seen.has(3);
}

// An absent confidence leaves the record's default, Resolved; an unknown name or a null is
// declined.
bool raw_edge(Reader& in, RawEdge& out) {
    Seen seen;
    bool read = in.object([&](const std::string& name) {
        if (name == "kind") return seen.first(0) && in.string(out.kind);
        if (name == "from_id") return seen.first(1) && in.string(out.from_id);
        if (name == "to_id") return seen.first(2) && in.string(out.to_id);
        if (name == "source_byte_start") return seen.first(3) && optional_i64(in, out.source_byte_start);
        if (name == "source_byte_end") return seen.first(4) && optional_i64(in, out.source_byte_end);
        if (name == "confidence") return seen.first(5) && confidence(in, out.confidence);
        if (name == "properties") return seen.first(6) && optional_value(in, out.properties);
        return kept(in, out.extra, name);
    });
    return read && seen.has(0) && seen.has(1) && seen.has(2);
}

bool call_site(Reader& in, UnresolvedCallSite& out) {
    Seen seen;
    bool read = in.object([&](const std::string& name) {
        if (name == "caller_entity_id") return seen.first(0) && in.string(out.caller_entity_id);
        if (name == "site_ordinal") return seen.first(1) && in.i64(out.site_ordinal);
        if (name == "source_byte_start") return seen.first(2) && in.i64(out.source_byte_start);
        if (name == "source_byte_end") return seen.first(3) && in.i64(out.source_byte_end);
        if (name == "callee_expr") return seen.first(4) && in.string(out.callee_expr);
        return skipped(in);
    });
    return read && seen.has(0) && seen.has(1) && seen.has(2) && seen.has(3) && seen.has(4);
}

// No member is required here: `{}` is accepted and leaves the totals at zero and the lists empty.
bool stats(Reader& in, AnalyzeFileStats& out) {
    Seen seen;
    return in.object([&](const std::string& name) {
        if (name == "unresolved_call_sites_total") return seen.first(0) && in.u64(out.unresolved_call_sites_total);
        if (name == "unresolved_call_sites")
            return seen.first(1) && in.array([&] { return call_site(in, out.unresolved_call_sites.emplace_back()); });
        if (name == "reference_sites_total") return seen.first(2) && in.u64(out.reference_sites_total);
        if (name == "references_resolved_total") return seen.first(3) && in.u64(out.references_resolved_total);
        if (name == "references_skipped_external_total")
            return seen.first(4) && in.u64(out.references_skipped_external_total);
        if (name == "references_skipped_cap_total") return seen.first(5) && in.u64(out.references_skipped_cap_total);
        if (name == "unresolved_reference_sites_total")
            return seen.first(6) && in.u64(out.unresolved_reference_sites_total);
        if (name == "pyright_query_latency_ms") return seen.first(7) && u64_list(in, out.pyright_query_latency_ms);
        if (name == "pyright_index_parse_latency_ms")
            return seen.first(8) && u64_list(in, out.pyright_index_parse_latency_ms);
        if (name == "extractor_parse_latency_ms") return seen.first(9) && in.u64(out.extractor_parse_latency_ms);
        return skipped(in);
    });
}

bool finding(Reader& in, AnalyzeFileFinding& out) {
    Seen seen;
    bool read = in.object([&](const std::string& name) {
        if (name == "subcode") return seen.first(0) && in.string(out.subcode);
        if (name == "severity") return seen.first(1) && optional_string(in, out.severity);
        if (name == "message") return seen.first(2) && in.string(out.message);
        if (name == "metadata") {
            Json map;
            // Metadata may be missing, but when present it has to be an object; null or a list is
            // declined. The map is then moved out of the temporary tree rather than copied.
            if (!seen.first(3) || !in.value(map) || !map.is_object()) return false;
            out.metadata = std::move(map.get_ref<JsonMap&>());
            return true;
        }
        return skipped(in);
    });
    return read && seen.has(0) && seen.has(2);
}

// Only the entities are required. Without the other members the edges and findings stay empty, the
// stats zero and the source NotReported.
bool result(Reader& in, AnalyzeFileElements& out) {
    Seen seen;
    bool read = in.object([&](const std::string& name) {
        if (name == "entities")
            return seen.first(0) && in.array([&] {
                       // One malformed entity declines the whole reply, so an accepted reply holds
                       // records and no errors in its slots. Telling the good elements from the
                       // bad is left to decode_analyze_file_elements.
                       RawEntity entity;
                       if (!raw_entity(in, entity)) return false;
                       out.entities.emplace_back(std::move(entity));
                       return true;
                   });
        if (name == "edges")
            return seen.first(1) && in.array([&] {
                       RawEdge edge;
                       if (!raw_edge(in, edge)) return false;
                       out.edges.emplace_back(std::move(edge));
                       return true;
                   });
        if (name == "stats") return seen.first(2) && stats(in, out.stats);
        if (name == "findings")
            return seen.first(3) && in.array([&] { return finding(in, out.findings.emplace_back()); });
        if (name == "source_sha256") {
            // Read as any value because decode_parsed_source judges the content and does not fail:
            // an odd value here still lets the reply through, while text that value() can't read
            // does not.
            Json digest;
            if (!seen.first(4) || !in.value(digest)) return false;
            out.source = decode_parsed_source(digest);
            return true;
        }
        return skipped(in);
    });
    return read && seen.has(0);
}

} // namespace

// Accepts a body only when it is a single object with the protocol version, the expected id and a
// result. Every refusal gives nullopt without a reason, and whatever was read so far is dropped.
std::optional<AnalyzeFileElements> read_analyze_file_response(std::string_view body, std::int64_t expected_id) {
    Reader in(body);
    AnalyzeFileElements out;
    Seen seen;
    std::string version;
    std::int64_t id = 0;
    bool read = in.object([&](const std::string& name) {
        if (name == "jsonrpc") return seen.first(0) && in.string(version);
        if (name == "id") return seen.first(1) && in.i64(id);
        if (name == "result") return seen.first(2) && result(in, out);
        // The mere presence of an error member declines the reply, even when it is null or a
        // result stands beside it.
        if (name == "error") return false;
        return skipped(in);
    });
    // at_end() comes after the object has been read, so anything but white space behind the
    // closing brace declines the reply.
    if (!read || !in.at_end() || !seen.has(0) || !seen.has(1) || !seen.has(2)) return std::nullopt;
    // Compared only now because members may come in any order: the result can stand before the id
    // and is then read before the id is known.
    if (version != wire::kJsonRpcVersion || id != expected_id) return std::nullopt;
    return out;
}

} // namespace quillmark::plugin::records
