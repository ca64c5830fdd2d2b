// The project instance id: a random UUID created once per store directory in the owner-only
// file "instance_id", reported by the capabilities document.
#pragma once

#include <filesystem>

#include "base/errors/result.h"
#include "base/ids/uuid.h"

namespace quillmark::http {

// Reads the id from the store directory's "instance_id" (resetting its mode to 0600), or
// creates it: written to an exclusive temporary file, synced, and published by a hard link so
// that of several racing starts exactly one id wins and all of them report it.
base::Result<base::Uuid> load_or_create_instance_id(const std::filesystem::path& project_root);

} // namespace quillmark::http
