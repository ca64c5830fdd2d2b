// Guidance sheets as the index holds them: entities of kind `guidance` under ids
// "core:guidance:<name>", the record read back and the record to write.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "base/json/json.h"

namespace quillmark::storage::guidance {

inline constexpr std::string_view kGuidanceIdPrefix = "core:guidance:";

// The scope levels in rank order, project first.
inline constexpr std::array<std::string_view, 6> kScopeLevels = {"project", "subsystem", "package",
                                                                 "module",  "class",     "function"};

bool is_scope_level(std::string_view text);

// The bytes a guidance name may hold (ASCII letters, digits, '.', '-', '_'), and so the bytes
// its file name and its proposal slug keep as they are.
constexpr bool is_guidance_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

// A sheet as read back, one per `entities` row of kind `guidance`.
struct GuidanceSheet {
    std::string id;
    std::string name;
    std::string short_name;
    std::optional<std::string> scope_level;
    base::Json properties; // {"_raw": text} when the stored text is not JSON
    std::optional<std::int64_t> scope_rank;
    std::string created_at;
    std::string updated_at;

    bool operator==(const GuidanceSheet&) const = default;
};

// A sheet to write.
struct NewGuidanceSheet {
    std::string id;
    std::string name;
    std::string short_name;
    base::Json properties;
};

// The short name the portable-file and proposal writers give a name: the part after its last
// "." (the whole name without one, the empty text when it ends in ".").
std::string short_name_after_last_dot(std::string_view name);

// The member `key` of an object value when it is a JSON string.
std::optional<std::string> string_member(const base::Json& object, std::string_view key);

} // namespace quillmark::storage::guidance
