// The project instance id: a random UUID created once per store directory in the owner-only
// file "instance_id", reported by the capabilities document.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "base/uuid.h"

namespace quillmark::http {

// One UUID in any of four forms, hex digits of either case: 32 digits, the hyphenated form,
// the hyphenated form in braces, or "urn:uuid:" and the hyphenated form.
base::Result<base::Uuid> parse_uuid_forms(std::string_view text);

// Reads the id from the store directory's "instance_id" (resetting its mode to 0600), or
// creates it: written to an exclusive temporary file, synced, and published by a hard link so
// that of several racing starts exactly one id wins and all of them report it.
base::Result<base::Uuid> load_or_create_instance_id(const std::filesystem::path& project_root);

} // namespace quillmark::http
