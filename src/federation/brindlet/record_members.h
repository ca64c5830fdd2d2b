// The members of a tracker answer that the strict record reader has checked, read back with
// their defaults; shared by the decoders of every answer, with the reader's names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/json.h"
#include "base/json_record/json_record.h"

namespace quillmark::federation::brindlet {

namespace jr = base::json_record;
using base::Json;
using jr::defaulted;
using jr::Field;
using jr::Kind;

// Each reads `key` of a checked record; an absent member gives the default or none.
std::string text(const Json& record, const char* key);
std::optional<std::string> optional_text(const Json& record, const char* key);
std::optional<std::int64_t> optional_i64(const Json& record, const char* key);
std::optional<std::uint64_t> optional_u64(const Json& record, const char* key);
std::uint64_t u64(const Json& record, const char* key);
bool flag(const Json& record, const char* key);
const Json& list(const Json& record, const char* key);

} // namespace quillmark::federation::brindlet
