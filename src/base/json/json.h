// JSON as the system uses it: assembled values are objects with members in ascending byte
// order (`Json`), fixed records keep their declared member order (`OrderedJson`); reading text
// never throws and refuses deep nesting; writing never fails on bytes that are not UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/errors/result.h"

// The members of both value types are compiled and optimised once, in base
// (json_instances.cpp), instead of in every unit that uses them; a unit still inlines what it
// may. This alone took a quarter off the compile time of a typical batch of the tools.
extern template class nlohmann::basic_json<>;
extern template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace quillmark::base {

// Objects keep members sorted by name; a name the text repeats keeps its last value.
using Json = nlohmann::json;
// Objects keep members in insertion order, for records whose member order is fixed.
using OrderedJson = nlohmann::ordered_json;

// The value when there is one, JSON null when there is none.
template <class T>
Json optional_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Containers nested deeper than this are refused by parse_json unless the caller says otherwise.
inline constexpr std::size_t kDefaultMaxJsonDepth = 128;

// Parses exactly one JSON value (surrounding white space allowed). At most `max_depth` arrays
// and objects may be open at once. The error reads "<reason> at line L column C".
Result<Json> parse_json(std::string_view text, std::size_t max_depth = kDefaultMaxJsonDepth);

// A reader that takes a text event by event instead of building its tree. Its parse_error is
// never called: errors come back from read_json_events.
using JsonEvents = nlohmann::json_sax<Json>;

// The events of exactly one JSON value, under the rules and with the messages of parse_json;
// a reader whose event returns false ends the reading with an error of its own.
Result<void> read_json_events(std::string_view text, JsonEvents& events, std::size_t max_depth = kDefaultMaxJsonDepth);

// Compact and indented text, never escaping non-ASCII; invalid UTF-8 in strings and member
// names is written as U+FFFD.
std::string dump_compact(const Json& value);
std::string dump_compact(const OrderedJson& value);
// dump_compact(value).size() without writing the text: what a size limit needs.
std::size_t compact_size(const Json& value);
// The compact size of an object with these members, and of a string with this text.
std::size_t compact_size(const Json::object_t& members);
std::size_t compact_string_size(std::string_view text);
std::string dump_pretty(const Json& value, int indent = 2);
std::string dump_pretty(const OrderedJson& value, int indent = 2);

// A sorted copy of an ordered value (the key order of every nested object becomes ascending).
Json to_sorted(const OrderedJson& value);

// The text in double quotes with \" \\ \n \r \t \0 escaped and other control characters as
// \u{hex}, the way the system quotes values in its messages; invalid UTF-8 becomes U+FFFD.
std::string debug_quote(std::string_view text);

// " at line L column C" naming the byte at which reading stopped, the last of the `consumed`
// bytes (one past the end when the reader hit the end of the text); lines and columns from 1.
std::string json_position_suffix(std::string_view text, std::size_t consumed);

// The reason of a JSON reader exception without its tag and position prefix: nlohmann's
// "[json.exception.parse_error.101] parse error at line 1, column 2: why" gives "why".
std::string json_error_reason(const nlohmann::detail::exception& ex);

} // namespace quillmark::base
