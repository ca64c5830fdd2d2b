// The record reader: SAX events drive a stack of frames (a record being filled, a list of
// records, a captured free value, a skipped member), so a fault is reported at the byte where
// it was found.
#include "base/json_record/json_record.h"

#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/utf8/utf8.h"

namespace quillmark::base::json_record {
namespace {

using DomParser = nlohmann::detail::json_sax_dom_parser<Json>;

// Walks the text like a plain pointer and records how many bytes the JSON reader has taken,
// so every event knows where it stands.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // Copies share one counter through the pointer, so the caller sees progress although the JSON
    // reader advances a copy of its own. The counter must outlive them all. Construction does not
    // touch it, so making the end iterator leaves it at 0.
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
    // The parser gives integers written with a minus sign as number_integer and the others as
    // number_unsigned, so both are needed to print the full range. Strings go through debug_quote,
    // which keeps control characters and invalid bytes out of the message.
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string: return "string " + debug_quote(value.get_ref<const std::string&>());
    case Json::value_t::object: return "map";
    case Json::value_t::array: return "sequence";
    default: return "value";
    }
}

std::string expected_text(const Field& field) {
    switch (field.kind) {
    case Kind::String:
    case Kind::Variant: return "a string";
    case Kind::Bool: return "a boolean";
    case Kind::U32: return "u32";
    case Kind::I64: return "i64";
    case Kind::U64: return "u64";
    case Kind::Number: return "f64";
    case Kind::Array:
    case Kind::RecordList: return "a sequence";
    case Kind::Any: return "any value";
    case Kind::Record: return std::string(field.shape->name);
    }
    return "any value";
}

// Three variants read as "one of `a`, `b`, `c`"; one or two get a shorter wording.
std::string variants_text(std::span<const std::string_view> variants) {
    if (variants.size() == 1) return fmt::format("`{}`", variants[0]);
    if (variants.size() == 2) return fmt::format("`{}` or `{}`", variants[0], variants[1]);
    std::string text = "one of ";
    for (std::size_t i = 0; i < variants.size(); ++i) text += fmt::format("{}`{}`", i == 0 ? "" : ", ", variants[i]);
    return text;
}

// One level of the value being read; `type` decides which of the other members are in use. Records
// and lists collect into `out` and get a frame for each level, while Skip and Capture cover a
// whole nested value with a single frame and count its brackets in `depth`.
struct Frame {
    enum class Type { Record, List, Skip, Capture };
    Type type = Type::Record;
    const Shape* shape = nullptr; // Record: the record; List: its elements
    Field element{};              // List: the field each element fills
    bool array_form = false;      // Record given as an array of its values
    // One flag per field of the shape, by index; finish_record reads it to find missing fields.
    std::vector<bool> seen;
    std::optional<std::size_t> current; // Record: the field the value being read fills
    // Array form: how many values have started, and so the index of the next field.
    std::size_t elements = 0;
    Json out;
    std::size_t depth = 0; // Skip, Capture: containers open inside the value
    std::unique_ptr<DomParser> dom;
    // The builder in `dom` holds a reference to this value. Keeping it on the heap leaves its
    // address unchanged when m_stack grows and moves its frames.
    std::unique_ptr<Json> capture;
};

// Checks and builds in one pass. A value asks field_for_value what it fills, is checked against
// that field, and goes to deliver, which stores it in the frame then on top. A kept container
// first gets a frame of its own, and close delivers it once that frame is popped. A handler that
// returns false ends the reading; fail and parse_error record why.
class RecordSax {
public:
    RecordSax(std::string_view text, const Field& root, const std::size_t& consumed)
        : m_text(text), m_root(root), m_consumed(consumed) {}

    // Scalars are offered in two forms: a Json to check and deliver, and a callback that replays
    // the event into a capture's builder.
    bool null() { return scalar(Json(nullptr), [](DomParser& d) { return d.null(); }); }
    bool boolean(bool v) { return scalar(Json(v), [&](DomParser& d) { return d.boolean(v); }); }
    bool number_integer(Json::number_integer_t v) {
        // Set before the value is handled, because fail reads it to place the fault; scalar clears
        // it afterwards.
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
        if (!m_stack.empty()) {
            Frame& top = m_stack.back();
            if (top.type == Frame::Type::Skip) return true;
            if (top.type == Frame::Type::Capture) return top.dom->key(name);
            if (top.type == Frame::Type::Record) {
                // Cleared first, so an unknown name leaves no current field and its value is read
                // but not kept.
                top.current.reset();
                for (std::size_t i = 0; i < top.shape->fields.size(); ++i) {
                    const Field& field = top.shape->fields[i];
                    if (field.name != name && (field.alias.empty() || field.alias != name)) continue;
                    // A name and its alias share one flag, so giving both counts as a duplicate,
                    // reported under the declared name.
                    if (top.seen[i]) return fail(fmt::format("duplicate field `{}`", field.name));
                    top.seen[i] = true;
                    top.current = i;
                }
            }
        }
        return true;
    }

    bool start_object(std::size_t n) { return open(false, [&](DomParser& d) { return d.start_object(n); }); }
    bool start_array(std::size_t n) { return open(true, [&](DomParser& d) { return d.start_array(n); }); }
    bool end_object() { return close([](DomParser& d) { return d.end_object(); }); }
    bool end_array() { return close([](DomParser& d) { return d.end_array(); }); }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        m_failure = json_error_reason(ex);
        // The reader supplies this position itself, so the step back that fail makes for numbers
        // does not apply.
        m_failure_at = position;
        return false;
    }

    const std::optional<std::string>& failure() const { return m_failure; }
    std::size_t failure_at() const { return m_failure_at; }
    // Moves the tree out, so it is taken once, after the parse has succeeded.
    Json take_result() { return std::move(m_result); }

private:
    bool fail(std::string message) {
        m_failure = std::move(message);
        // For {"a":5} where a string is expected, the reader has taken 7 bytes. Byte 7 is the
        // brace, which cannot be part of a number, so the fault moves back to 6, the digit. A
        // number that ends the text has no byte after it and is left where it is.
        m_failure_at = m_consumed;
        // The reader takes one byte past a number before it reports the number.
        if (m_number && m_failure_at > 0 && m_failure_at <= m_text.size() &&
            std::string_view("0123456789.eE+-").find(m_text[m_failure_at - 1]) == std::string_view::npos)
            --m_failure_at;
        return false;
    }

    bool type_error(const Json& found, const Field& field) {
        return fail(fmt::format("invalid type: {}, expected {}", found_text(found), expected_text(field)));
    }

    // The field the value now starting fills; null for a value that is read but not kept.
    bool field_for_value(const Field*& field) {
        // In array form a call moves on to the next field, so this must run once per value;
        // scalar_event and open call it only after dealing with Skip and Capture frames.
        field = nullptr;
        if (m_stack.empty()) {
            field = &m_root;
            return true;
        }
        Frame& top = m_stack.back();
        if (top.type == Frame::Type::List) {
            field = &top.element;
            return true;
        }
        if (!top.array_form) {
            // No current field means the name was unknown, and `field` stays null.
            if (top.current) field = &top.shape->fields[*top.current];
            return true;
        }
        if (top.elements >= top.shape->fields.size()) return fail("trailing characters");
        // Array values fill fields by position: the second value finds `elements` at 1, takes
        // field 1 and leaves 2. The field counts as seen even if its value turns out to be null.
        top.seen[top.elements] = true;
        top.current = top.elements++;
        field = &top.shape->fields[*top.current];
        return true;
    }

    // Hands a finished value to whatever holds it: the record's member, the list, the result.
    void deliver(Json value) {
        // The value's own frame is gone by now, so the top frame is its holder; with no frame left
        // the value is the whole result.
        if (m_stack.empty()) {
            m_result = std::move(value);
            return;
        }
        Frame& top = m_stack.back();
        if (top.type == Frame::Type::List) {
            top.out.push_back(std::move(value));
            return;
        }
        // Stored under the declared name even when the text used the alias. `current` is set here
        // because values without a field are never delivered, and nested frames have a `current`
        // of their own.
        top.out[std::string(top.shape->fields[*top.current].name)] = std::move(value);
    }

    bool scalar_fits(const Field& field, const Json& value) {
        switch (field.kind) {
        case Kind::String: return value.is_string() ? true : type_error(value, field);
        case Kind::Bool: return value.is_boolean() ? true : type_error(value, field);
        case Kind::Number: return value.is_number() ? true : type_error(value, field);
        case Kind::Any: return true;
        case Kind::U32:
            // is_number_integer is true for signed and unsigned values alike, so the range test
            // comes first: 4294967296 and -1 fall through to "invalid value", while 1.5 is an
            // "invalid type".
            if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
                return true;
            if (value.is_number_integer())
                return fail(fmt::format("invalid value: {}, expected u32", found_text(value)));
            return type_error(value, field);
        case Kind::I64:
            // Values the parser made unsigned are held back for the range test below:
            // 9223372036854775807 passes there and 9223372036854775808 is refused.
            if (value.is_number_integer() && !value.is_number_unsigned()) return true;
            if (value.is_number_unsigned()) {
                if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    return true;
                return fail(fmt::format("invalid value: {}, expected i64", found_text(value)));
            }
            return type_error(value, field);
        case Kind::U64:
            if (value.is_number_unsigned()) return true;
            if (value.is_number_integer()) return fail(fmt::format("invalid value: {}, expected u64", found_text(value)));
            return type_error(value, field);
        case Kind::Variant: {
            if (!value.is_string()) return type_error(value, field);
            const auto& text = value.get_ref<const std::string&>();
            // Variants are compared byte for byte, so letter case counts.
            for (auto variant : field.variants)
                if (variant == text) return true;
            return fail(fmt::format("unknown variant `{}`, expected {}", utf8::lossy(text), variants_text(field.variants)));
        }
        // The remaining kinds need an array or an object, so no scalar fits them.
        default: return type_error(value, field);
        }
    }

    template <class F>
    bool scalar(Json value, F&& forward) {
        // The outcome is held so that m_number is cleared on both paths; left set, it could shift
        // the position of a later fault that has nothing to do with a number.
        const bool handled = scalar_event(std::move(value), std::forward<F>(forward));
        m_number = false;
        return handled;
    }

    template <class F>
    bool scalar_event(Json value, F&& forward) {
        if (!m_stack.empty()) {
            Frame& top = m_stack.back();
            if (top.type == Frame::Type::Skip) return true;
            if (top.type == Frame::Type::Capture) return forward(*top.dom);
        }
        const Field* field = nullptr;
        if (!field_for_value(field)) return false;
        if (field == nullptr) return true;
        // An optional null is left out of the result instead of being stored. Its field is already
        // marked as seen, so finish_record does not call it missing.
        if (value.is_null() && field->optional) return true;
        if (!scalar_fits(*field, value)) return false;
        deliver(std::move(value));
        return true;
    }

    template <class F>
    bool open(bool array, F&& forward) {
        // Containers inside skipped and captured values count too, so the limit of 128 holds for
        // the whole text and the 129th open bracket fails.
        if (++m_depth > kDefaultMaxJsonDepth) return fail("recursion limit exceeded");
        if (!m_stack.empty()) {
            Frame& top = m_stack.back();
            if (top.type == Frame::Type::Skip) {
                ++top.depth;
                return true;
            }
            if (top.type == Frame::Type::Capture) {
                ++top.depth;
                return forward(*top.dom);
            }
        }
        const Field* field = nullptr;
        if (!field_for_value(field)) return false;
        Frame frame;
        if (field == nullptr) {
            frame.type = Frame::Type::Skip;
            // Counts the container just opened; inner ones raise it, and close drops the frame
            // when it returns to 0.
            frame.depth = 1;
            m_stack.push_back(std::move(frame));
            return true;
        }
        // An empty value whose only use is to let the type message say "sequence" or "map".
        const Json shown = array ? Json::array() : Json::object();
        // Kind::Any takes either bracket and Kind::Array only a list; both keep their content
        // unchecked, as the builder receives it.
        if (field->kind == Kind::Any || (array && field->kind == Kind::Array)) {
            frame.type = Frame::Type::Capture;
            frame.depth = 1;
            frame.capture = std::make_unique<Json>();
            frame.dom = std::make_unique<DomParser>(*frame.capture, false);
            // The opening event goes to the builder before the frame is pushed, since later events
            // reach it only through the stack.
            if (!forward(*frame.dom)) return false;
            m_stack.push_back(std::move(frame));
            return true;
        }
        if (field->kind == Kind::Record) {
            frame.type = Frame::Type::Record;
            frame.shape = field->shape;
            // A record may come as an object or as an array of its values; this flag selects how
            // field_for_value matches values to fields.
            frame.array_form = array;
            frame.seen.assign(field->shape->fields.size(), false);
            frame.out = Json::object();
            m_stack.push_back(std::move(frame));
            return true;
        }
        if (array && field->kind == Kind::RecordList) {
            frame.type = Frame::Type::List;
            // Elements are checked as records of the list's own shape, under the list's name.
            frame.element = Field{field->name, Kind::Record, false, field->shape};
            frame.out = Json::array();
            m_stack.push_back(std::move(frame));
            return true;
        }
        return type_error(shown, *field);
    }

    template <class F>
    bool close(F&& forward) {
        --m_depth;
        // The JSON reader reports an end only for a container it has opened, and open either
        // pushed a frame for it or counted it in one, so the stack is not empty here.
        Frame& top = m_stack.back();
        if (top.type == Frame::Type::Skip) {
            if (--top.depth == 0) m_stack.pop_back();
            return true;
        }
        if (top.type == Frame::Type::Capture) {
            // The builder must see the closing event before its tree is taken; the tree is
            // complete only when the outermost bracket closes.
            if (!forward(*top.dom)) return false;
            if (--top.depth > 0) return true;
            Json value = std::move(*top.capture);
            m_stack.pop_back();
            deliver(std::move(value));
            return true;
        }
        // Checked at the closing bracket, which is the byte a missing field is reported at.
        if (top.type == Frame::Type::Record && !finish_record(top)) return false;
        // Moved out before pop_back destroys the frame that `top` refers to. Delivery comes after
        // the pop, because deliver writes to the top frame and would otherwise pick the one being
        // closed.
        Json value = std::move(top.out);
        m_stack.pop_back();
        deliver(std::move(value));
        return true;
    }

    bool finish_record(const Frame& frame) {
        // In array form only `defaulted` excuses an absent field, while an object may also omit
        // `optional` ones. Two values for three fields, the third without a default, give "invalid
        // length 2". Absent fields that are allowed get no member in the result.
        const auto& fields = frame.shape->fields;
        // An array that ends early leaves the later fields to their defaults; the first field
        // without one is where it fell short.
        if (frame.array_form)
            for (std::size_t i = frame.elements; i < fields.size(); ++i)
                if (!fields[i].defaulted)
                    return fail(fmt::format("invalid length {}, expected {} with {} elements", i, frame.shape->name,
                                            fields.size()));
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (!frame.seen[i] && !fields[i].optional && !fields[i].defaulted)
                return fail(fmt::format("missing field `{}`", fields[i].name));
        return true;
    }

    std::string_view m_text;
    const Field& m_root;
    // A live view of the counter the iterators advance, read at the moment a fault is found.
    const std::size_t& m_consumed;
    std::vector<Frame> m_stack;
    // Open containers in the whole text, unlike Frame::depth, which counts within one value.
    std::size_t m_depth = 0;
    Json m_result;
    std::optional<std::string> m_failure;
    std::size_t m_failure_at = 0;
    bool m_number = false; // the event being handled is a number
};

} // namespace

Result<Json> read(std::string_view text, const Shape& shape, bool list) {
    // The top-level value is described as an ordinary field, so it passes through the same checks
    // as a member.
    const Field root{shape.name, list ? Kind::RecordList : Kind::Record, false, &shape};
    // Shared by both iterators and the handler, which keep its address or a reference, so it is
    // declared before them.
    std::size_t consumed = 0;
    RecordSax sax(text, root, consumed);
    const char* begin = text.data();
    CountingIterator first(begin, begin, &consumed);
    CountingIterator last(begin + text.size(), begin, &consumed);
    try {
        if (Json::sax_parse(first, last, &sax, nlohmann::detail::input_format_t::json, true, false))
            return sax.take_result();
    } catch (const std::exception& ex) {
        return Error(fmt::format("cannot read JSON: {}", utf8::lossy(ex.what())));
    }
    // A stop without a recorded reason still gets a position, taken from the bytes read so far.
    if (!sax.failure()) return Error("cannot read JSON" + json_position_suffix(text, consumed));
    return Error(*sax.failure() + json_position_suffix(text, sax.failure_at()));
}

// An absent member gives 0, which covers an optional field that was null, since reading leaves it
// out. A member that is present must be a number, as get throws on other types; Kind::U32 has
// already checked the range.
std::uint32_t u32_member(const Json& record, const char* name) {
    auto found = record.find(name);
    return found == record.end() ? 0 : found->get<std::uint32_t>();
}

} // namespace quillmark::base::json_record
