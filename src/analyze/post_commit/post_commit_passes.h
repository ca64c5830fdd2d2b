// The passes after a completed commit, strictly in order: identities, the retirement of what the
// run no longer yields, tier facts, embeddings,
// guidance staleness, post-run emission, stale-finding sweep, scoped secret sweep and, last, the
// prior-index snapshot that lets the next run skip unchanged files. A failing pass only warns "... (run already committed successfully)";
// the run's outcome never changes and the next pass runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analyze/identity/sei_mint_pass.h"
#include "base/errors/result.h"
#include "base/json/json.h"
#include "storage/writer/writer_channel.h"

namespace quillmark::analyze::post_commit {

// What the passes read of the run.
struct PostCommitInputs {
    std::string run_id;
    std::filesystem::path project_root; // canonical
    std::filesystem::path index_path;   // quillmark.db
    bool no_sei = false;
    bool resumed = false; // the run resumed an existing row
    std::optional<std::string> vosel_url;
    std::optional<std::string> previous_commit;
    std::optional<std::string> analyzed_commit;
    // The identity inputs (inserted entities) and the prior-index rows (inserted with a body
    // hash, and carried), in the run's order.
    identity::IdentityRecords identities;
    std::vector<std::string> unchanged_file_locators; // carried from unchanged files
    // The file entities the run stored besides the plug-ins' (the secret findings' anchors).
    std::vector<std::string> other_stored_files;
    std::uint64_t files_skipped_unchanged = 0;
    std::uint64_t source_walk_skipped = 0;  // unreadable entries of the source walk
    std::uint64_t sidecar_walk_skipped = 0; // unreadable entries of the secret-scan dotenv walk
    // The identity pass's plan when the run made it ahead (plan_identity_pass); else the pass
    // makes it itself.
    std::optional<base::Result<identity::SeiMintPlan>> identity_plan;
};

// The passes other parts of the run provide. An unset one is skipped without an event.
struct PostCommitCallbacks {
    // The tier-subsystem facts: the number written, or the error that ended the pass.
    std::function<base::Result<std::uint64_t>()> tier_subsystem_findings;
    // The semantic-embedding population; it logs its own outcome. A failure whose error
    // carries EmbeddingProviderUnavailable is reported as the provider's, any other as the
    // population's.
    std::function<base::Result<void>()> semantic_embeddings;
    // The post-run findings to the tracker: the emission block, or JSON null when nothing ran.
    std::function<base::Json(bool mark_unseen)> post_run_emission;
    // The scoped secret-finding sweep; called only when the run did not resume and the source
    // walk skipped nothing. It logs its own count and failure.
    std::function<void()> scoped_secret_sweep;
};

// Marks an embedding failure that happened before any population: the provider could not be built.
struct EmbeddingProviderUnavailable {
    std::string text;
    std::string message() const { return text; }
};

struct PostCommitOutcome {
    std::optional<identity::SeiMintSummary> sei;   // absent when skipped or failed
    base::Json post_emission = nullptr;  // the emission block of pass 6
    std::optional<std::uint64_t> stale_findings_retired; // present when the sweep ran and succeeded
};

// The identity pass's plan from the inputs the pass will have, for a run to make ahead of its
// commit over an identity store without alive bindings (a first run); none when the pass is
// skipped or the store holds bindings (the pass then plans itself). An exception escaping it is
// its failure.
std::optional<base::Result<identity::SeiMintPlan>> plan_identity_pass(PostCommitInputs& inputs);

// The eight passes in order; never fails.
PostCommitOutcome run_post_commit_passes(PostCommitInputs inputs, const PostCommitCallbacks& callbacks,
                                         storage::writer::WriterSender& writer);

} // namespace quillmark::analyze::post_commit
