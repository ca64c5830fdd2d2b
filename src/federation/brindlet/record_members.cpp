// Reading back the members of a checked record: the reader has already refused wrong types,
// so a present member always converts.
#include "federation/brindlet/record_members.h"

namespace quillmark::federation::brindlet {

// An absent member and an empty string give the same result here. Use optional_text where the
// difference matters.
std::string text(const Json& record, const char* key) { return optional_text(record, key).value_or(std::string()); }

std::optional<std::string> optional_text(const Json& record, const char* key) {
    auto found = record.find(key);
    if (found == record.end()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::int64_t> optional_i64(const Json& record, const char* key) {
    auto found = record.find(key);
    if (found == record.end()) return std::nullopt;
    return found->get<std::int64_t>();
}

std::optional<std::uint64_t> optional_u64(const Json& record, const char* key) {
    auto found = record.find(key);
    if (found == record.end()) return std::nullopt;
    return found->get<std::uint64_t>();
}

std::uint64_t u64(const Json& record, const char* key) { return optional_u64(record, key).value_or(0); }

// The short circuit keeps the end iterator from being dereferenced when the member is absent.
bool flag(const Json& record, const char* key) {
    auto found = record.find(key);
    return found != record.end() && found->get<bool>();
}

// Returns a reference, not a copy: either into the record, which must then outlive it, or to a
// static empty array, which stays valid after the call. Callers should loop over a named record
// and never over a temporary.
const Json& list(const Json& record, const char* key) {
    static const Json empty = Json::array();
    auto found = record.find(key);
    return found == record.end() ? empty : *found;
}

} // namespace quillmark::federation::brindlet
