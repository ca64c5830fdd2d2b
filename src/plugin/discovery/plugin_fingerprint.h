// What identifies the code behind a plug-in's facts, read without starting it: an incremental
// run keeps a file's stored facts only while the code that produced them is the same.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "plugin/discovery/discovery.h"

namespace quillmark::plugin::discovery {

struct Fingerprint {
    std::string hex;
    // The [code] entries that named no file: the plug-in's code is then likely elsewhere, and a
    // change to it goes unnoticed.
    std::vector<std::string> unmatched;
};

// BLAKE3 hex over `host_facts_version` (what the host makes of a plug-in's records), the
// manifest's bytes, the executable's bytes and the files the manifest's [code] table names, each
// under its path below the manifest's directory; a named file that does not exist counts as
// absent, a pattern matching nothing as no file. Fails when the executable or a named file
// cannot be read.
base::Result<Fingerprint> plugin_fingerprint(const DiscoveredPlugin& plugin, std::string_view host_facts_version);

// `name` matches `pattern` (`*` any run of bytes, `?` one byte); a name starting with "."
// matches only a pattern that does.
bool matches_code_pattern(std::string_view pattern, std::string_view name);

} // namespace quillmark::plugin::discovery
