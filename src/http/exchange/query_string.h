// Strict reading of a GET route's query string into its record: form-urlencoded pairs matched
// exactly against the record's fields, each name at most once, u32 values by their digits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::http {

enum class QueryForm { Text, U32 };
enum class QueryPresence { Required, Defaulted, Optional };

struct QueryField {
    std::string_view name;
    QueryForm form;
    QueryPresence presence;
};

// One field as read: `given` tells whether the query named it; a defaulted text that was not
// given is the empty text.
struct QueryValue {
    bool given = false;
    std::string text;
    std::optional<std::uint32_t> number;
};

// "%XY" as its byte (a "%" without two hex digits after it stays), "+" as a space when asked;
// the bytes are not checked.
std::string percent_decode(std::string_view raw, bool plus_is_space);

// The application/x-www-form-urlencoded pairs of `query` in order: empty pieces skipped, "+"
// read as a space, percent escapes decoded.
std::vector<std::pair<std::string, std::string>> form_urlencoded_pairs(std::string_view query);

// The values of `fields`, in their order; nothing when an unknown or repeated name, a malformed
// u32 or a missing required field makes the query unreadable.
std::optional<std::vector<QueryValue>> read_query(std::string_view query, std::span<const QueryField> fields);

struct ResolveFileQuery {
    std::string path;
    std::string language;
};

struct LinkageQuery {
    std::optional<std::string> confidence;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

struct TaintFactQuery {
    std::string project;
    std::string qualname;
};

std::optional<ResolveFileQuery> read_resolve_file_query(std::string_view query);
std::optional<LinkageQuery> read_linkage_query(std::string_view query);
std::optional<TaintFactQuery> read_taint_fact_query(std::string_view query);

} // namespace quillmark::http
