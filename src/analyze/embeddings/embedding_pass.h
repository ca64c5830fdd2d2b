// The semantic-embedding pass after a completed commit: builds the embedding provider from the
// `semantic_search` settings, embeds the entities whose vector is missing or stale in batches
// of 64, one request at a time, and stores the vectors in the embeddings sidecar. It only ever
// logs its failures; the run stays committed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "analyze/embeddings/embedding_candidates.h"
#include "base/errors/result.h"
#include "config/providers/semantic_search_config.h"
#include "llm/embeddings/embedding_provider.h"

namespace quillmark::analyze::embeddings {

inline constexpr std::size_t kEmbeddingBatchSize = 64;

struct SemanticEmbeddingPassInput {
    std::string run_id;
    std::filesystem::path project_root;  // the sidecar is embeddings.db in its store directory
    std::filesystem::path database_path; // quillmark.db
    config::SemanticSearchConfig settings;
};

struct SemanticEmbeddingOutcome {
    enum class Status {
        Off,                 // semantic search disabled or no usable provider: no event of this pass
        ProviderUnavailable, // the settings could not give a provider: warned
        Skipped,             // the population failed part-way: warned; vectors written so far stay
        Complete,            // logged as complete when anything was embedded or found fresh
    };
    Status status = Status::Off;
    EmbeddingPopulation population;
    std::optional<std::string> error; // the warned error, for ProviderUnavailable and Skipped
};

// The whole pass with its events: WARN "semantic embedding provider unavailable (run already
// committed successfully)" or "semantic embedding population skipped (run already committed
// successfully)" with run_id and error, or INFO "semantic embedding population complete".
// Never fails.
SemanticEmbeddingOutcome run_semantic_embedding_pass(const SemanticEmbeddingPassInput& input);

// The population with a given provider, without events: candidates, the token guard against
// `token_ceiling`, then the batches. Counters reached before a failure stay in `population`.
base::Result<void> populate_semantic_embeddings(const llm::EmbeddingProvider& provider,
                                                const SemanticEmbeddingPassInput& input, std::uint64_t token_ceiling,
                                                EmbeddingPopulation& population);

} // namespace quillmark::analyze::embeddings
