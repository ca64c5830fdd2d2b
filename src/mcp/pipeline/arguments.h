// The readers every tool applies to its `arguments` object, and the check that refuses the
// names a tool's schema does not declare. Each failure is one fixed text naming the argument;
// the dispatcher answers it as an invalid-params error. A present null is never "absent".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "mcp/catalogue/tool_descriptor.h"
#include "plugin/records/protocol_records.h"
#include "storage/records.h"

namespace quillmark::mcp {

using plugin::records::EdgeConfidence;

// A string of at least one byte, untrimmed, viewed in `arguments`; else "{} must be a non-empty
// string".
base::Result<std::string_view> required_string_arg(const base::Json& arguments, std::string_view name);
// An integer that fits 64 signed bits (never 5.0 or 1e3); else "{} must be an integer".
base::Result<std::int64_t> required_i64_arg(const base::Json& arguments, std::string_view name);
// Absent, or an integer from 0 to 2^64-1; else "{} must be a non-negative integer".
base::Result<std::optional<std::uint64_t>> optional_u64_arg(const base::Json& arguments, std::string_view name);
// Absent, or true or false; else "{} must be a boolean".
base::Result<std::optional<bool>> optional_bool_arg(const base::Json& arguments, std::string_view name);
// Absent, or a string holding a character other than Unicode white space, returned untrimmed;
// else "{} must be a non-empty string".
base::Result<std::optional<std::string_view>> optional_nonempty_string_arg(const base::Json& arguments,
                                                                           std::string_view name);
// Absent or null is nothing; a string holding a character other than Unicode white space is
// returned untrimmed; else "{} must be a non-blank string".
base::Result<std::optional<std::string_view>> arg_optional_non_blank_string(const base::Json& arguments,
                                                                            std::string_view name);
// A flag that defaults off: absent or null is false, true or false itself; else "{} must be a
// boolean". Unlike optional_bool_arg, a null here means "not set".
base::Result<bool> arg_optional_bool(const base::Json& arguments, std::string_view name);
// Absent or null is nothing; a string is copied; a number becomes its JSON text (42, 2.5); else
// "{} must be a string or number".
base::Result<std::optional<std::string>> arg_string_or_number(const base::Json& arguments, std::string_view name);

// `confidence`: absent is resolved; exactly "resolved", "ambiguous" or "inferred"; the tier as
// the index stores it.
base::Result<storage::EdgeConfidence> parse_confidence_arg(const base::Json& arguments);
// `cursor`: absent or null is 0; else decimal digits (one leading "+" allowed) up to 2^64-1.
base::Result<std::uint64_t> parse_cursor_arg(const base::Json& arguments);

// A page size read with optional_u64_arg and clamped, never refused for its size: absent is
// `fallback`, 0 is 1, above `maximum` is `maximum`.
std::uint64_t clamp_limit(std::optional<std::uint64_t> value, std::uint64_t fallback, std::uint64_t maximum);
base::Result<std::uint64_t> limit_arg(const base::Json& arguments, std::string_view name, std::uint64_t fallback,
                                      std::uint64_t maximum);

// One of a closed set of texts, compared exactly: absent or null is nothing; any other value,
// also one of another JSON type, fails with `refusal` as it stands.
base::Result<std::optional<std::string_view>> optional_choice_arg(const base::Json& arguments, std::string_view name,
                                                                  std::initializer_list<std::string_view> accepted,
                                                                  std::string_view refusal);

// When the tool's schema is closed (top-level "additionalProperties" false and an object
// "properties"), the first argument name in byte order that it does not declare fails with
// "unknown argument for {tool}: {name}". Values are left to the tool's own readers.
base::Result<void> reject_unknown_arguments(const ToolDescriptor& tool, const base::Json& arguments);

} // namespace quillmark::mcp
