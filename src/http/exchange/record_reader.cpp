// A pull reader over the body's bytes with its own bracket stack: records are matched against
// their tables as they are read, raw JSON is checked and copied, nothing else is kept.
#include "http/exchange/record_reader.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/ids/hex.h"
#include "base/json/json.h"
#include "base/text/ascii.h"
#include "base/utf8/utf8.h"

namespace quillmark::http {
namespace {

// Checks a JSON request body against a table of fields and fills a record from it in one pass.
// read_body_record refuses a wrong content type or an unread body, then read_record runs a Reader
// whose cursor moves through the text while record, field and list call each other for nested
// values. A method that fails stores a Failure and returns false, and its callers pass that false
// up. The location in it comes from a stack of steps kept during reading; read_record turns it all
// into the message. raw_json_error uses the same Reader only to check syntax.
struct Failure {
    BodyRejection::Kind kind;
    std::string location;
    std::string description;
    // How many bytes of the text had been read, from which the position in the message is made.
    std::size_t consumed;
};

// The field names in declaration order as an unknown-field description lists them.
std::string expected_fields(const RecordSpec& spec) {
    std::vector<std::string> names;
    for (const FieldSpec& field : spec.fields) names.push_back(fmt::format("`{}`", field.name));
    // One name stands alone, two are joined by "or", and more become "one of" with a
    // comma-separated list.
    if (names.size() == 1) return names[0];
    if (names.size() == 2) return names[0] + " or " + names[1];
    return "one of " + fmt::format("{}", fmt::join(names, ", "));
}

// A method that returns false has set m_failure and leaves the cursor and steps where they were,
// so a Reader must not be used again after a failure. On success, a method that reads a value
// leaves the cursor just past it.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    // A record may come as an object, matched by name, or as an array, matched by position.
    // RecordList fields come back here for each element, so the call depth follows the nesting of
    // the specs.
    bool record(const RecordSpec& spec, RecordValue& out) {
        skip_ws();
        if (eof()) return syntax("EOF while parsing a value");
        if (peek() == '{') return object_record(spec, out);
        if (peek() == '[') return array_record(spec, out);
        return invalid_type(spec.expected);
    }

    const Failure& failure() const { return m_failure; }

    // One raw value and nothing after it but white space.
    bool whole_raw_value() {
        skip_ws();
        if (!skip_raw_value()) return false;
        skip_ws();
        return eof() || syntax("trailing characters");
    }

private:
    // --- failures -----------------------------------------------------------------------------
    bool fail(BodyRejection::Kind kind, std::string description, std::size_t consumed) {
        // The location is copied here, while the steps still lead to the value; that is why
        // failing callers need not pop theirs.
        m_failure = Failure{kind, location(), std::move(description), consumed};
        return false;
    }
    // At the byte under the cursor, which counts as read.
    bool syntax(std::string description) { return fail(BodyRejection::Kind::Syntax, std::move(description), std::min(m_pos + 1, m_text.size())); }
    // Counts no extra byte, unlike syntax: a refused scalar or name has already been read past.
    bool shape(std::string description) { return fail(BodyRejection::Kind::Shape, std::move(description), m_pos); }

    std::string location() const {
        std::string out;
        for (const std::string& step : m_steps) {
            // The steps items, [2] and name join to items[2].name: an index takes no dot.
            if (!step.starts_with('[') && !out.empty()) out += '.';
            out += step;
        }
        return out;
    }

    // Reads the value under the cursor far enough to name it, then refuses it.
    bool invalid_type(std::string_view expected) {
        auto found = describe_value();
        // A value that is itself malformed keeps its syntax failure, which wins over the wrong
        // type.
        if (!found) return false;
        return shape(fmt::format("invalid type: {}, expected {}", *found, expected));
    }

    // Needs a byte under the cursor. An empty result means m_failure is already set.
    std::optional<std::string> describe_value() {
        const char c = peek();
        // Lists and maps are named by their bracket alone and not read, so the refusal's position
        // stays before the bracket.
        if (c == '[') return std::string("sequence");
        if (c == '{') return std::string("map");
        if (c == '"') {
            std::string text;
            if (!string(text)) return std::nullopt;
            return "string " + base::debug_quote(text);
        }
        if (c == 'n') {
            if (!literal("null")) return std::nullopt;
            return std::string("null");
        }
        if (c == 't' || c == 'f') {
            const std::string_view word = c == 't' ? "true" : "false";
            if (!literal(word)) return std::nullopt;
            return fmt::format("boolean `{}`", word);
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            Number number;
            if (!this->number(number)) return std::nullopt;
            return fmt::format("{} `{}`", number.integer ? "integer" : "floating point", number.text);
        }
        syntax("expected value");
        return std::nullopt;
    }

    // --- lexing -------------------------------------------------------------------------------
    bool eof() const { return m_pos >= m_text.size(); }
    // Callers must have ruled out eof() first; the index is not checked.
    char peek() const { return m_text[m_pos]; }
    void skip_ws() {
        while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++m_pos;
    }

    bool literal(std::string_view word) {
        for (char c : word) {
            if (eof()) return syntax("EOF while parsing a value");
            // The cursor stays on the byte that differs: "nulx" is refused at the x.
            if (peek() != c) return syntax("expected ident");
            ++m_pos;
        }
        return true;
    }

    struct Number {
        std::string_view text;
        // About spelling, not value: 1.0 and 1e2 count as floating point.
        bool integer = true;
    };

    // At least one digit must be there, which refuses "-", "1." and "1e".
    bool digits() {
        if (eof() || peek() < '0' || peek() > '9') return syntax(eof() ? "EOF while parsing a value" : "invalid number");
        while (!eof() && peek() >= '0' && peek() <= '9') ++m_pos;
        return true;
    }

    bool number(Number& out) {
        const std::size_t start = m_pos;
        if (peek() == '-') ++m_pos;
        // A leading zero stands alone: 0, -0 and 0.5 pass, 01 does not.
        if (!eof() && peek() == '0') {
            ++m_pos;
            if (!eof() && peek() >= '0' && peek() <= '9') return syntax("invalid number");
        } else if (!digits()) {
            return false;
        }
        if (!eof() && peek() == '.') {
            ++m_pos;
            out.integer = false;
            if (!digits()) return false;
        }
        if (!eof() && (peek() == 'e' || peek() == 'E')) {
            ++m_pos;
            out.integer = false;
            if (!eof() && (peek() == '+' || peek() == '-')) ++m_pos;
            if (!digits()) return false;
        }
        out.text = m_text.substr(start, m_pos - start);
        return true;
    }

    // Four digits exactly, highest first: "00e9" gives 14 * 16 + 9 = 233.
    bool hex4(char32_t& out) {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            if (eof()) return syntax("EOF while parsing a string");
            const int digit = base::hex_digit_value(peek());
            if (digit < 0) return syntax("invalid escape");
            out = out * 16 + static_cast<char32_t>(digit);
            ++m_pos;
        }
        return true;
    }

    // Entered with the backslash already read. With a null out the escape is checked in full but
    // nothing is stored.
    bool escape(std::string* out) {
        if (eof()) return syntax("EOF while parsing a string");
        const char c = peek();
        ++m_pos;
        // Paired by index: n is at 5 in kFrom and the line feed is at 5 in kTo.
        static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
        if (auto at = kFrom.find(c); at != std::string_view::npos) {
            if (out != nullptr) out->push_back(kTo[at]);
            return true;
        }
        if (c != 'u') {
            // Back onto the bad letter, so that the position reported is its own.
            --m_pos;
            return syntax("invalid escape");
        }
        char32_t unit = 0;
        if (!hex4(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return syntax("lone leading surrogate in hex escape");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A backslash as the very last byte means the text was cut off, which is told apart
            // from a high half followed by something else.
            if (m_pos + 1 >= m_text.size() && !eof() && peek() == '\\') return syntax("unexpected end of hex escape");
            if (eof() || peek() != '\\' || m_pos + 1 >= m_text.size() || m_text[m_pos + 1] != 'u')
                return syntax(eof() ? "unexpected end of hex escape" : "lone leading surrogate in hex escape");
            m_pos += 2;
            char32_t low = 0;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return syntax("lone leading surrogate in hex escape");
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out != nullptr) base::utf8::append(*out, unit);
        return true;
    }

    // A JSON string at the cursor, unescaped into `out` (or only checked when `out` is null).
    bool string(std::string& out) { return scan_string(&out); }
    bool scan_string(std::string* out) {
        const std::size_t start = ++m_pos;
        for (;;) {
            if (eof()) return syntax("EOF while parsing a string");
            const auto c = static_cast<unsigned char>(peek());
            if (c == '"') break;
            // JSON wants control characters escaped, so a raw line break inside a string is
            // refused.
            if (c < 0x20) return syntax("control character (\\u0000-\\u001F) found while parsing a string");
            ++m_pos;
            if (c == '\\') {
                if (!escape(out)) return false;
            } else if (out != nullptr) {
                out->push_back(static_cast<char>(c));
            }
        }
        const std::string_view raw = m_text.substr(start, m_pos - start);
        ++m_pos;
        // UTF-8 is checked once over the whole string, since its characters are appended byte by
        // byte. When nothing is stored the raw text serves as well, because escapes are plain
        // ASCII there.
        if (!base::utf8::is_valid(out != nullptr ? std::string_view(*out) : raw)) {
            --m_pos;
            return syntax("invalid unicode code point");
        }
        return true;
    }

    // One well-formed JSON value of any type, checked with an explicit stack of open brackets.
    bool skip_raw_value() {
        // Nesting depth here is chosen by the sender, so open brackets go on the heap instead of
        // the call stack.
        std::vector<char> open;
        // True where a value must come next, false after one, when a comma or a closing bracket is
        // due. For [1,{}] it turns false at 1, true at the comma and false at {}, and the last
        // bracket empties the stack.
        bool want_value = true;
        for (;;) {
            // Tested before white space is skipped, so the cursor stops right after the value and
            // a raw copy carries no trailing blanks.
            if (!want_value && open.empty()) return true;
            skip_ws();
            if (want_value) {
                if (eof()) return syntax("EOF while parsing a value");
                const char c = peek();
                if (c == '[' || c == '{') {
                    ++m_pos;
                    skip_ws();
                    const char close = c == '[' ? ']' : '}';
                    if (eof()) return syntax(c == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
                    // Empty brackets are finished here without being pushed, so a closing bracket
                    // met after a comma can be refused below.
                    if (peek() == close) {
                        ++m_pos;
                        want_value = false;
                        continue;
                    }
                    open.push_back(c);
                    // Inside an object the name and its colon are consumed at once, so the loop
                    // itself only meets values.
                    if (c == '{' && !member_key()) return false;
                    continue;
                }
                if (c == '"') {
                    if (!scan_string(nullptr)) return false;
                } else if (c == 'n' || c == 't' || c == 'f') {
                    if (!literal(c == 'n' ? "null" : c == 't' ? "true" : "false")) return false;
                } else if (c == '-' || (c >= '0' && c <= '9')) {
                    Number number;
                    if (!this->number(number)) return false;
                } else {
                    return syntax("expected value");
                }
                want_value = false;
                continue;
            }
            const bool list = open.back() == '[';
            if (eof()) return syntax(list ? "EOF while parsing a list" : "EOF while parsing an object");
            const char c = peek();
            if (c == (list ? ']' : '}')) {
                ++m_pos;
                open.pop_back();
                continue;
            }
            if (c != ',') return syntax(list ? "expected `,` or `]`" : "expected `,` or `}`");
            ++m_pos;
            skip_ws();
            if (!eof() && peek() == (list ? ']' : '}')) return syntax("trailing comma");
            if (!list && !member_key()) return false;
            want_value = true;
        }
    }

    // A member name and its colon inside raw JSON.
    bool member_key() {
        skip_ws();
        if (eof()) return syntax("EOF while parsing an object");
        if (peek() != '"') return syntax("key must be a string");
        if (!scan_string(nullptr)) return false;
        return colon();
    }

    bool colon() {
        skip_ws();
        if (eof()) return syntax("EOF while parsing an object");
        if (peek() != ':') return syntax("expected `:`");
        ++m_pos;
        return true;
    }

    // Reads the null under the cursor and gives the refusal a text field makes of it.
    std::optional<Failure> failure_of_null() {
        if (!literal("null")) return std::nullopt;
        // Called for the Failure it stores, position and location included; its false is ignored.
        shape("invalid type: null, expected a string");
        return m_failure;
    }

    bool null_here() {
        skip_ws();
        // Looks at the first letter only; literal checks the rest.
        return !eof() && peek() == 'n';
    }

    // --- records and fields -------------------------------------------------------------------
    bool object_record(const RecordSpec& spec, RecordValue& out) {
        ++m_pos;
        // Slots run parallel to spec.fields; a field the body leaves out keeps its fresh
        // FieldValue.
        out.fields.assign(spec.fields.size(), FieldValue{});
        std::vector<bool> seen(spec.fields.size(), false);
        // The first null found in a text field that is not optional. It is reported only if the
        // rest of the object reads without another failure.
        std::optional<Failure> deferred;
        skip_ws();
        if (!eof() && peek() == '}') {
            ++m_pos;
            return finish_object(spec, seen);
        }
        for (;;) {
            skip_ws();
            if (eof()) return syntax("EOF while parsing an object");
            if (peek() != '"') return syntax("key must be a string");
            std::string name;
            if (!string(name)) return false;
            auto field = std::find_if(spec.fields.begin(), spec.fields.end(), [&](const FieldSpec& f) { return f.name == name; });
            if (field == spec.fields.end()) {
                // Adds the unknown name as a step so that the location points at it; a duplicate
                // below is reported at the enclosing record.
                m_steps.push_back(name);
                return shape(fmt::format("unknown field `{}`, expected {}", name, expected_fields(spec)));
            }
            const auto index = static_cast<std::size_t>(field - spec.fields.begin());
            if (seen[index]) return shape(fmt::format("duplicate field `{}`", name));
            seen[index] = true;
            if (!colon()) return false;
            m_steps.push_back(name);
            if (field->form == FieldForm::Text && field->presence != FieldPresence::Optional && null_here()) {
                // Refused once the object has been read: a repeat of the member is the
                // failure reported, even after a null.
                auto refusal = failure_of_null();
                if (!refusal) return false;
                if (!deferred) deferred = std::move(refusal);
            } else if (!this->field(*field, out.fields[index])) {
                return false;
            }
            m_steps.pop_back();
            skip_ws();
            if (eof()) return syntax("EOF while parsing an object");
            if (peek() == '}') {
                ++m_pos;
                // Comes before finish_object, so a null outranks a missing field.
                if (deferred) {
                    m_failure = std::move(*deferred);
                    return false;
                }
                return finish_object(spec, seen);
            }
            if (peek() != ',') return syntax("expected `,` or `}`");
            ++m_pos;
            skip_ws();
            if (!eof() && peek() == '}') return syntax("trailing comma");
        }
    }

    bool finish_object(const RecordSpec& spec, const std::vector<bool>& seen) {
        // Only required fields must be there; the first one missing in table order is named.
        for (std::size_t i = 0; i < spec.fields.size(); ++i)
            if (!seen[i] && spec.fields[i].presence == FieldPresence::Required)
                return shape(fmt::format("missing field `{}`", spec.fields[i].name));
        return true;
    }

    bool array_record(const RecordSpec& spec, RecordValue& out) {
        ++m_pos;
        out.fields.assign(spec.fields.size(), FieldValue{});
        std::size_t count = 0;
        skip_ws();
        if (eof()) return syntax("EOF while parsing a list");
        const bool closed = peek() == ']';
        if (closed) ++m_pos;
        while (!closed) {
            m_steps.push_back(fmt::format("[{}]", count));
            if (!field(spec.fields[count], out.fields[count])) return false;
            m_steps.pop_back();
            ++count;
            skip_ws();
            if (eof()) return syntax("EOF while parsing a list");
            if (peek() == ']') {
                ++m_pos;
                break;
            }
            if (peek() != ',') return syntax("expected `,` or `]`");
            ++m_pos;
            skip_ws();
            if (!eof() && peek() == ']') return syntax("trailing comma");
            // Refuses a surplus element before the next round would index past the last field.
            if (count == spec.fields.size()) return syntax("trailing characters");
        }
        // A short array is accepted if no required field is left. With one element given, an
        // optional second field and a required third, this reports "invalid length 2".
        for (std::size_t i = count; i < spec.fields.size(); ++i)
            if (spec.fields[i].presence == FieldPresence::Required)
                return shape(fmt::format("invalid length {}, expected {}", i, spec.length_text));
        return true;
    }

    bool text(std::string& out, std::string_view expected = "a string") {
        skip_ws();
        if (eof()) return syntax("EOF while parsing a value");
        if (peek() != '"') return invalid_type(expected);
        return string(out);
    }

    bool u32(FieldValue& out) {
        skip_ws();
        if (eof()) return syntax("EOF while parsing a value");
        const char c = peek();
        // A minus goes on to be read as a number, so -5 is refused as an invalid value, not an
        // invalid type.
        if (c != '-' && (c < '0' || c > '9')) return invalid_type("u32");
        Number number;
        if (!this->number(number)) return false;
        if (!number.integer) return shape(fmt::format("invalid type: floating point `{}`, expected u32", number.text));
        std::uint32_t value = 0;
        auto [end, error] = std::from_chars(number.text.data(), number.text.data() + number.text.size(), value);
        // from_chars refuses a minus for an unsigned type and anything above 4294967295.
        if (error != std::errc() || end != number.text.data() + number.text.size())
            return shape(fmt::format("invalid value: integer `{}`, expected u32", number.text));
        out.number = value;
        out.present = true;
        return true;
    }

    // The elements of a list field, each read by `element` with its position as a step.
    template <class F>
    bool list(F element) {
        // The callback appends and reads its own item; a failed item ends the list with its index
        // still in the location.
        skip_ws();
        if (eof()) return syntax("EOF while parsing a value");
        if (peek() != '[') return invalid_type("a sequence");
        ++m_pos;
        skip_ws();
        if (eof()) return syntax("EOF while parsing a list");
        if (peek() == ']') {
            ++m_pos;
            return true;
        }
        for (std::size_t i = 0;; ++i) {
            m_steps.push_back(fmt::format("[{}]", i));
            if (!element()) return false;
            m_steps.pop_back();
            skip_ws();
            if (eof()) return syntax("EOF while parsing a list");
            if (peek() == ']') {
                ++m_pos;
                return true;
            }
            if (peek() != ',') return syntax("expected `,` or `]`");
            ++m_pos;
            skip_ws();
            if (!eof() && peek() == ']') return syntax("trailing comma");
        }
    }

    bool field(const FieldSpec& spec, FieldValue& out) {
        // For an optional field null means absent: the slot stays as it was, with present not set.
        if (spec.presence == FieldPresence::Optional && null_here()) return literal("null");
        switch (spec.form) {
        case FieldForm::Text:
            out.present = true;
            return text(out.text);
        case FieldForm::U32: return u32(out);
        case FieldForm::TextList:
            out.present = true;
            return list([&] { return text(out.texts.emplace_back()); });
        case FieldForm::RecordList:
            out.present = true;
            return list([&] { return record(*spec.element, out.records.emplace_back()); });
        case FieldForm::RawJson: {
            skip_ws();
            const std::size_t start = m_pos;
            if (!skip_raw_value()) return false;
            // Copied byte for byte, inner white space and escapes included; a null in a field that
            // is not optional is kept as the text null.
            out.text = std::string(m_text.substr(start, m_pos - start));
            out.present = true;
            return true;
        }
        }
        return false;
    }

    // The text must outlive the Reader, which copies only the values it keeps.
    std::string_view m_text;
    std::size_t m_pos = 0;
    std::vector<std::string> m_steps;
    Failure m_failure{};
};

} // namespace

bool is_json_content_type(std::optional<std::string_view> content_type) {
    if (!content_type) return false;
    // Tab and printable ASCII only; one other byte anywhere, even in a parameter, refuses the
    // header.
    const bool visible = std::all_of(content_type->begin(), content_type->end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte <= 0x7e);
    });
    if (!visible) return false;
    // Parameters are dropped: "application/json; charset=utf-8" leaves "application/json".
    const std::string_view essence = base::trim_ascii_blanks(content_type->substr(0, content_type->find(';')));
    const std::size_t slash = essence.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view type = essence.substr(0, slash);
    const std::string_view subtype = essence.substr(slash + 1);
    if (!base::ascii_iequals(type, "application")) return false;
    if (base::ascii_iequals(subtype, "json")) return true;
    // The length test wants a name before the suffix: "problem+json" passes, a bare "+json" does
    // not.
    return subtype.size() > 5 && base::ascii_iequals(subtype.substr(subtype.size() - 5), "+json");
}

std::optional<std::string> raw_json_error(std::string_view text) {
    Reader reader(text);
    if (reader.whole_raw_value()) return std::nullopt;
    return reader.failure().description + base::json_position_suffix(text, reader.failure().consumed);
}

std::variant<RecordValue, BodyRejection> read_record(std::string_view body, const RecordSpec& spec) {
    Reader reader(body);
    RecordValue value;
    if (reader.record(spec, value)) return value;
    const Failure& failure = reader.failure();
    const std::string suffix = base::json_position_suffix(body, failure.consumed);
    // Syntax faults are told by position alone; shape faults also name the field, as in
    // "items[2].name: ".
    if (failure.kind == BodyRejection::Kind::Syntax)
        return BodyRejection{failure.kind, "Failed to parse the request body as JSON: " + failure.description + suffix};
    return BodyRejection{failure.kind, "Failed to deserialize the JSON body into the target type: " +
                                           (failure.location.empty() ? "" : failure.location + ": ") +
                                           failure.description + suffix};
}

std::variant<RecordValue, BodyRejection> read_body_record(std::optional<std::string_view> content_type,
                                                          const std::optional<std::string>& body,
                                                          std::string_view read_failure, const RecordSpec& spec) {
    // Checked before the body, so a wrong content type is the answer even when the body could not
    // be read either.
    if (!is_json_content_type(content_type))
        return BodyRejection{BodyRejection::Kind::ContentType, "Expected request with `Content-Type: application/json`"};
    // No body means that reading it failed; read_failure is used only in this case.
    if (!body)
        return BodyRejection{BodyRejection::Kind::Unreadable, "Failed to buffer the request body: " + std::string(read_failure)};
    return read_record(*body, spec);
}

} // namespace quillmark::http
