// The SEI mint pass: after a completed commit, every entity the run inserted keeps or gets its
// stable identity, vanished identities are orphaned with lineage, and each vanished entity is
// raised as a deletion fact (with the guidance sheets that pointed at it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analyze/identity/identity_records.h"
#include "analyze/identity/sei_matcher.h"
#include "base/errors/result.h"
#include "storage/writer/writer_channel.h"

namespace quillmark::analyze::identity {

struct SeiMintInputs {
    IdentityRecords inputs; // its identity inputs, in insertion order; the last of one locator wins
    std::filesystem::path index_path;
    std::filesystem::path project_root;
    std::string run_id;
    // Prior-index locators of the files the incremental skip left unchanged: still present.
    std::vector<std::string> unchanged_file_locators;
    std::optional<std::string> vosel_url;
    std::optional<std::string> previous_commit; // of the latest other completed run
    std::optional<std::string> analyzed_commit; // this run's HEAD
};

struct SeiMintSummary {
    std::uint64_t minted = 0;
    std::uint64_t carried = 0;
    std::uint64_t orphaned = 0;
    std::uint64_t deletion_findings = 0; // entity-deleted and guidance-orphan facts
};

// One input's outcome, as small as it can be kept: the record it reads, and the binding it
// carries on (none for a mint, whose SEI follows from its locator and the run).
struct SeiAssignment {
    std::uint32_t record = 0;
    std::optional<CarriedBinding> carried;
};

// What the pass decides before it writes: the identity store read once and every input matched.
// Only the pass itself writes bindings, so the plan may be made before the run's commit, while
// the writer is still busy with the run's rows; it reads the records by position, so it holds
// for the same records moved elsewhere.
struct SeiMintPlan {
    std::unique_ptr<const storage::sei::BindingSnapshot> snapshot; // what the carried bindings point into
    std::vector<SeiAssignment> assignments;                          // in locator order
    std::vector<std::string> orphans;                                // their SEIs, sorted
};

base::Result<SeiMintPlan> plan_sei_mint(const SeiMintInputs& inputs);

// The binding commands go to the writer in bounded groups, each performed in one transaction;
// the first failure ends the pass with the label of its step, nothing after it is performed, and
// what was written before it stays. Without a plan, the pass makes its own first.
base::Result<SeiMintSummary> run_sei_mint_pass(const SeiMintInputs& inputs, SeiMintPlan plan,
                                               storage::writer::WriterSender& writer);
base::Result<SeiMintSummary> run_sei_mint_pass(const SeiMintInputs& inputs, storage::writer::WriterSender& writer);

} // namespace quillmark::analyze::identity
