// The record reader: one streaming pass over the text, so that the first fault in text order is
// the one reported, with the position reached when it was found.
#include "storage/guidance/guidance_record_reader.h"

#include <iterator>
#include <memory>

#include <fmt/format.h>

#include "base/utf8.h"

namespace quillmark::storage::guidance {
namespace {

using base::Json;
using DomParser = nlohmann::detail::json_sax_dom_parser<Json>;

// Same nesting limit as every other JSON read of the system.
constexpr std::size_t kMaxDepth = base::kDefaultMaxJsonDepth;

// Walks the text like a plain pointer and records how many bytes the JSON reader has taken,
// so every event knows where it stands.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* at, const char* begin, std::size_t* consumed)
        : m_at(at), m_begin(begin), m_consumed(consumed) {}
    reference operator*() const { return *m_at; }
    CountingIterator& operator++() {
        ++m_at;
        *m_consumed = static_cast<std::size_t>(m_at - m_begin);
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return m_at == other.m_at; }

private:
    const char* m_at;
    const char* m_begin;
    std::size_t* m_consumed;
};

// How a value shows in a type message: "integer `5`", "string \"x\"", "map", ...
std::string found_text(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string: return "string " + base::debug_quote(value.get_ref<const std::string&>());
    case Json::value_t::object: return "map";
    case Json::value_t::array: return "sequence";
    default: return "value";
    }
}

std::string_view expected_text(FieldType type) {
    switch (type) {
    case FieldType::String:
    case FieldType::OptionalString: return "a string";
    case FieldType::Bool: return "a boolean";
    case FieldType::Array: return "a sequence";
    case FieldType::Any: return "any value";
    }
    return "any value";
}

bool type_fits(FieldType type, Json::value_t found) {
    switch (type) {
    case FieldType::String: return found == Json::value_t::string;
    case FieldType::OptionalString: return found == Json::value_t::string || found == Json::value_t::null;
    case FieldType::Bool: return found == Json::value_t::boolean;
    case FieldType::Array: return found == Json::value_t::array;
    case FieldType::Any: return true;
    }
    return false;
}

class RecordSax {
public:
    RecordSax(std::string_view text, std::string_view record_name, std::span<const RecordField> fields,
              const std::size_t& consumed)
        : m_text(text), m_record(record_name), m_fields(fields), m_consumed(consumed), m_seen(fields.size(), false),
          m_values(fields.size()) {}

    bool null() { return scalar(Json(nullptr), [](DomParser& d) { return d.null(); }); }
    bool boolean(bool v) { return scalar(Json(v), [&](DomParser& d) { return d.boolean(v); }); }
    bool number_integer(Json::number_integer_t v) {
        m_number = true;
        return scalar(Json(v), [&](DomParser& d) { return d.number_integer(v); });
    }
    bool number_unsigned(Json::number_unsigned_t v) {
        m_number = true;
        return scalar(Json(v), [&](DomParser& d) { return d.number_unsigned(v); });
    }
    bool number_float(Json::number_float_t v, const std::string& s) {
        m_number = true;
        return scalar(Json(v), [&](DomParser& d) { return d.number_float(v, s); });
    }
    bool string(std::string& v) { return scalar(Json(v), [&](DomParser& d) { return d.string(v); }); }
    bool binary(Json::binary_t&) { return fail("binary values are not JSON"); }

    bool key(std::string& name) {
        if (m_depth > 1) return m_dom ? m_dom->key(name) : true;
        m_member.reset();
        for (std::size_t i = 0; i < m_fields.size(); ++i) {
            if (m_fields[i].name != name) continue;
            if (m_seen[i]) return fail(fmt::format("duplicate field `{}`", name));
            m_seen[i] = true;
            m_member = i;
        }
        return true;
    }

    bool start_object(std::size_t n) {
        return open(Json::value_t::object, [&](DomParser& d) { return d.start_object(n); });
    }
    bool start_array(std::size_t n) {
        return open(Json::value_t::array, [&](DomParser& d) { return d.start_array(n); });
    }
    bool end_object() { return close([](DomParser& d) { return d.end_object(); }); }
    bool end_array() { return close([](DomParser& d) { return d.end_array(); }); }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        m_failure = base::json_error_reason(ex);
        m_failure_at = position;
        return false;
    }

    const std::optional<std::string>& failure() const { return m_failure; }
    std::size_t failure_at() const { return m_failure_at; }
    std::vector<std::optional<Json>> take_values() { return std::move(m_values); }

private:
    enum class Top { None, Object, Array };

    bool fail(std::string message) {
        m_failure = std::move(message);
        m_failure_at = m_consumed;
        // The reader takes one byte past a number before it reports the number.
        if (m_number && m_failure_at > 0 && m_failure_at <= m_text.size() &&
            std::string_view("0123456789.eE+-").find(m_text[m_failure_at - 1]) == std::string_view::npos)
            --m_failure_at;
        return false;
    }

    // Which field the value now starting at depth 1 fills; nothing for an ignored member.
    // In the array form the fields come in order and a value beyond the last is refused.
    bool field_for_value(std::optional<std::size_t>& field) {
        if (m_top == Top::Object) {
            field = m_member;
            return true;
        }
        if (m_elements >= m_fields.size()) return fail("trailing characters");
        m_seen[m_elements] = true;
        field = m_elements++;
        return true;
    }

    bool check_type(std::size_t field, Json::value_t found, const Json& shown) {
        if (type_fits(m_fields[field].type, found)) return true;
        return fail(fmt::format("invalid type: {}, expected {}", found_text(shown),
                                expected_text(m_fields[field].type)));
    }

    template <class F>
    bool scalar(Json value, F&& forward) {
        const bool handled = scalar_event(std::move(value), std::forward<F>(forward));
        m_number = false;
        return handled;
    }

    template <class F>
    bool scalar_event(Json value, F&& forward) {
        if (m_depth > 1) return m_dom ? forward(*m_dom) : true;
        if (m_depth == 0)
            return fail(fmt::format("invalid type: {}, expected {}", found_text(value), m_record));
        std::optional<std::size_t> field;
        if (!field_for_value(field)) return false;
        if (!field) return true;
        if (!check_type(*field, value.type(), value)) return false;
        if (!value.is_null()) m_values[*field] = std::move(value);
        return true;
    }

    template <class F>
    bool open(Json::value_t kind, F&& forward) {
        if (++m_depth > kMaxDepth) return fail("recursion limit exceeded");
        if (m_depth == 1) {
            m_top = kind == Json::value_t::object ? Top::Object : Top::Array;
            return true;
        }
        if (m_depth > 2) return m_dom ? forward(*m_dom) : true;
        std::optional<std::size_t> field;
        if (!field_for_value(field)) return false;
        if (!field) return true; // an ignored member is read, not kept
        if (!check_type(*field, kind, Json(kind))) return false;
        m_capture = Json();
        m_capture_field = *field;
        m_dom = std::make_unique<DomParser>(m_capture, false);
        return forward(*m_dom);
    }

    template <class F>
    bool close(F&& forward) {
        const std::size_t closing = m_depth--;
        if (closing == 1) return finish();
        if (!m_dom) return true;
        if (!forward(*m_dom)) return false;
        if (closing == 2) {
            m_values[m_capture_field] = std::move(m_capture);
            m_dom.reset();
        }
        return true;
    }

    bool finish() {
        if (m_top == Top::Array && m_elements < m_fields.size())
            return fail(fmt::format("invalid length {}, expected {} with {} elements", m_elements, m_record,
                                    m_fields.size()));
        for (std::size_t i = 0; i < m_fields.size(); ++i)
            if (!m_seen[i] && m_fields[i].type != FieldType::OptionalString)
                return fail(fmt::format("missing field `{}`", m_fields[i].name));
        return true;
    }

    std::string_view m_text;
    std::string_view m_record;
    std::span<const RecordField> m_fields;
    const std::size_t& m_consumed;
    std::vector<bool> m_seen;
    std::vector<std::optional<Json>> m_values;
    Top m_top = Top::None;
    std::size_t m_depth = 0;
    std::optional<std::size_t> m_member;
    std::size_t m_elements = 0;
    Json m_capture;
    std::size_t m_capture_field = 0;
    std::unique_ptr<DomParser> m_dom;
    std::optional<std::string> m_failure;
    std::size_t m_failure_at = 0;
    bool m_number = false; // the event being handled is a number
};

} // namespace

base::Result<std::vector<std::optional<Json>>> read_record(std::string_view text, std::string_view record_name,
                                                           std::span<const RecordField> fields) {
    std::size_t consumed = 0;
    RecordSax sax(text, record_name, fields, consumed);
    const char* begin = text.data();
    CountingIterator first(begin, begin, &consumed);
    CountingIterator last(begin + text.size(), begin, &consumed);
    try {
        if (Json::sax_parse(first, last, &sax, nlohmann::detail::input_format_t::json, true, false))
            return sax.take_values();
    } catch (const std::exception& ex) {
        return base::Error(fmt::format("cannot read JSON: {}", base::utf8::lossy(ex.what())));
    }
    if (!sax.failure()) return base::Error("cannot read JSON" + base::json_position_suffix(text, consumed));
    return base::Error(*sax.failure() + base::json_position_suffix(text, sax.failure_at()));
}

} // namespace quillmark::storage::guidance
