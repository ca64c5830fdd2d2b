// The guidance-orphan scan: the sheets that point at an entity the identity pass retired,
// through a `guides` edge or an "entity" match rule, each raised once as a fact.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/errors/result.h"
#include "storage/writer/writer_channel.h"

namespace quillmark::analyze::identity {

using OrphanPairs = std::set<std::pair<std::string, std::string>>; // (sheet id, deleted locator)

// The (sheet, deleted entity) pairs of the index, ordered by sheet id, then entity; reads only.
base::Result<OrphanPairs> find_guidance_orphans(const std::filesystem::path& index_path,
                                                const std::unordered_set<std::string>& deleted);

// Finds the pairs, then persists one QKRN-FACT-GUIDANCE-ORPHAN per pair in order; the number
// written. Facts written before a failure stay.
base::Result<std::uint64_t> scan_guidance_orphans(const std::filesystem::path& index_path,
                                                  const std::unordered_set<std::string>& deleted,
                                                  std::string_view run_id, std::string_view timestamp,
                                                  storage::writer::WriterSender& writer);

} // namespace quillmark::analyze::identity
