// Tier facts: the trust tiers the taint tool assigned to entities, grouped by subsystem, become
// a fact that a subsystem's members agree on one tier or that they mix several.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "storage/writer/findings_write.h"
#include "storage/writer/writer_channel.h"

namespace quillmark::analyze::cluster {

struct TierMember {
    std::string entity_id;
    std::string tier;
};

// The "tier" member of a stored taint document as text: a string itself, a boolean "true" or
// "false", a number as JSON writes it; anything else, or text that is not JSON, gives none.
std::optional<std::string> tier_of_taint_json(std::string_view document);

// QKRN-FACT-SUBSYSTEM-TIER-UNANIMOUS for members that all name `tier`.
storage::FindingRecord tier_unanimous_finding(std::string_view subsystem_id, std::string_view tier,
                                              const std::vector<TierMember>& members, std::string_view run_id,
                                              std::string_view timestamp);

// QKRN-FACT-TIER-SUBSYSTEM-MIXING for members naming two or more tiers.
storage::FindingRecord tier_mixing_finding(std::string_view subsystem_id, const std::vector<TierMember>& members,
                                           std::string_view run_id, std::string_view timestamp);

// The post-commit pass: every stored taint fact with a tier joins the group of its entity's
// nearest subsystem; each group of two or more members gets its fact through
// PersistPostRunFinding. The number of facts written, or the error (contexts "open read
// connection for tier-subsystem findings", "query tarnwick taint facts", "resolve subsystem for
// <id>", "PersistPostRunFinding <id>", ...); facts written before an error stay. Run after
// the commit, on the run's writer.
base::Result<std::uint64_t> run_tier_subsystem_findings(storage::writer::WriterSender& writer,
                                                        const std::filesystem::path& index_path,
                                                        std::string_view run_id);

} // namespace quillmark::analyze::cluster
