// The steps of the semantic-embedding pass and its events.
#include "analyze/embeddings/embedding_pass.h"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "analyze/log_target.h"
#include "base/log/log.h"
#include "base/text/path_display.h"
#include "base/time/time.h"
#include "llm/build/embedding_provider_build.h"
#include "llm/core/token_estimate.h"
#include "storage/embeddings/embeddings.h"

namespace quillmark::analyze::embeddings {

namespace {

// Runs the embedding step that follows a committed run and turns its failures into warnings and an
// outcome status. Control goes from building the provider to opening the index and sidecar,
// listing candidates, checking the token estimate, and then embedding and storing batch by batch.
// The population record is passed by reference through these steps, so its counters survive a
// failure. Candidates and estimates are parallel lists matched by position, and must be sliced
// alike.
constexpr std::string_view kProviderUnavailable =
    "semantic embedding provider unavailable (run already committed successfully)";
constexpr std::string_view kPopulationSkipped =
    "semantic embedding population skipped (run already committed successfully)";

base::Result<storage::Connection> open_index(const std::filesystem::path& path) {
    // Opening the database and setting the timeout share this context, so a failure of either is
    // reported as a failure to open it.
    auto context = [&] { return fmt::format("open Quillmark database {}", base::display_path(path)); };
    // The pass only reads the index (its vectors go to the sidecar), so it opens it as every
    // reader of the run does: read-only, and a missing index is an error, never recreated.
    storage::Connection conn =
        QM_TRY(storage::Connection::open(path, storage::OpenMode::ReadOnly).with_context(context));
    // Reads beside the writer's connection may meet a lock for a moment.
    QM_TRY(conn.execute_batch("PRAGMA busy_timeout = 5000;").with_context(context));
    return conn;
}

// Each candidate's own estimate, capped per text as a single-text estimate would be.
std::vector<std::uint32_t> candidate_estimates(const llm::EmbeddingProvider& provider,
                                               const std::vector<EmbeddingCandidate>& candidates) {
    std::vector<std::uint32_t> out;
    out.reserve(candidates.size());
    for (const auto& candidate : candidates) {
        // The estimator takes a list of texts, so a one-element array is passed to get the figure
        // for this text alone.
        const std::string one[] = {candidate.text};
        // The cap is applied before the narrowing cast, so an oversized estimate is cut to the
        // limit and does not wrap around.
        out.push_back(static_cast<std::uint32_t>(std::min(provider.estimate_tokens(one), llm::kMaxTokensPerText)));
    }
    return out;
}

// Sends the batch as one request and stores the vectors one by one. Position i links candidate,
// vector and estimate, so `estimates` must cover the same range as `batch`.
base::Result<void> embed_batch(const llm::EmbeddingProvider& provider, storage::Connection& sidecar,
                               std::span<const EmbeddingCandidate> batch, std::span<const std::uint32_t> estimates,
                               const std::string& model_id, const std::string& created_at,
                               EmbeddingPopulation& population) {
    std::vector<std::string> texts;
    texts.reserve(batch.size());
    for (const auto& candidate : batch) texts.push_back(candidate.text);
    auto vectors = QM_TRY_CTX(provider.embed(texts), fmt::format("embed {} semantic candidate(s)", batch.size()));
    // Checked before anything is stored, because a missing or extra vector would make the pairing
    // by position unreliable.
    if (vectors.size() != batch.size())
        return base::fail(fmt::format("embedding provider returned {} vectors for {} semantic candidate(s)",
                                      vectors.size(), batch.size()));
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const auto& candidate = batch[i];
        // Checked just before each write, so earlier vectors of the batch are already stored: if
        // the third has the wrong size, two have been written and counted.
        if (vectors[i].size() != provider.dimensions())
            return base::fail(fmt::format("embedding provider returned {} dims for {}; expected {}", vectors[i].size(),
                                          candidate.entity_id, provider.dimensions()));
        // Entity id, content hash and model id are the same key the candidate listing looks up,
        // which is how a later run finds this vector fresh.
        QM_TRY_CTX(storage::embeddings::upsert_embedding(sidecar, candidate.entity_id, candidate.content_hash,
                                                         model_id, vectors[i], estimates[i], 0.0, created_at),
                   fmt::format("persist semantic embedding for {}", candidate.entity_id));
        ++population.embedded;
    }
    return base::ok();
}

} // namespace

base::Result<void> populate_semantic_embeddings(const llm::EmbeddingProvider& provider,
                                                const SemanticEmbeddingPassInput& input, std::uint64_t token_ceiling,
                                                EmbeddingPopulation& population) {
    const std::string model_id = provider.model_id();
    // Recorded before the first step that can fail, so a skipped population still names its model.
    population.model_id = model_id;
    storage::Connection index = QM_TRY(open_index(input.database_path));
    storage::Connection sidecar =
        QM_TRY_CTX(storage::embeddings::open_embeddings_db(input.project_root), "open semantic embedding sidecar");
    const auto candidates = QM_TRY(load_embedding_candidates(index, sidecar, model_id, population));
    // With nothing to embed, the pass succeeds without a provider request and tokens_input stays
    // 0.
    if (candidates.empty()) return base::ok();

    const auto estimates = candidate_estimates(provider, candidates);
    std::uint64_t sum = 0;
    for (std::uint32_t estimate : estimates) sum += estimate;
    // Stored ahead of the ceiling check, so a refused population still reports the estimate that
    // caused the refusal.
    population.tokens_input = sum;
    // The whole sum is judged before the first embed request, so a refusal embeds nothing. With a
    // ceiling of 1000, a sum of 1000 passes and 1001 fails.
    if (sum > token_ceiling)
        return base::fail(fmt::format("semantic embedding token estimate {} exceeds semantic_search.session_token_ceiling {}",
                                      sum, token_ceiling));

    // Taken once, so vectors from different batches of this run carry the same creation time.
    const std::string created_at = base::now_instant_text();
    // These spans only view the two vectors, which must stay alive and unresized until the loop
    // ends.
    const std::span<const EmbeddingCandidate> all(candidates);
    const std::span<const std::uint32_t> all_estimates(estimates);
    for (std::size_t start = 0; start < candidates.size(); start += kEmbeddingBatchSize) {
        // The last batch may be short, and subspan must not reach past the end: 150 candidates
        // give batches of 64, 64 and 22.
        const std::size_t count = std::min(kEmbeddingBatchSize, candidates.size() - start);
        QM_TRY(embed_batch(provider, sidecar, all.subspan(start, count), all_estimates.subspan(start, count),
                           model_id, created_at, population));
    }
    return base::ok();
}

SemanticEmbeddingOutcome run_semantic_embedding_pass(const SemanticEmbeddingPassInput& input) {
    SemanticEmbeddingOutcome outcome;
    auto built = llm::build_embedding_provider(input.settings);
    if (!built.ok()) {
        outcome.status = SemanticEmbeddingOutcome::Status::ProviderUnavailable;
        outcome.error = built.error().joined();
        base::log::warn(kTarget, kProviderUnavailable, {{"run_id", input.run_id}, {"error", *outcome.error}});
        return outcome;
    }
    const llm::SharedEmbeddingProvider provider = std::move(*built);
    // A successful build may still hold no provider; the outcome then keeps its default status
    // Off, with no error and no event.
    if (!provider) return outcome;

    // The counters are written straight into the outcome, so the Skipped branch returns them as
    // far as they got.
    auto populated =
        populate_semantic_embeddings(*provider, input, input.settings.session_token_ceiling, outcome.population);
    if (!populated.ok()) {
        outcome.status = SemanticEmbeddingOutcome::Status::Skipped;
        outcome.error = populated.error().joined();
        base::log::warn(kTarget, kPopulationSkipped, {{"run_id", input.run_id}, {"error", *outcome.error}});
        return outcome;
    }
    outcome.status = SemanticEmbeddingOutcome::Status::Complete;
    const EmbeddingPopulation& p = outcome.population;
    // After success each considered entity was either fresh or embedded, so two zeros mean the
    // query gave no rows. The status is still Complete, but nothing is logged.
    if (p.skipped_fresh != 0 || p.embedded != 0)
        base::log::info(kTarget, "semantic embedding population complete",
                        {{"run_id", input.run_id},
                         {"model_id", p.model_id},
                         {"considered", std::to_string(p.considered)},
                         {"skipped_fresh", std::to_string(p.skipped_fresh)},
                         {"embedded", std::to_string(p.embedded)},
                         {"tokens_input", std::to_string(p.tokens_input)}});
    return outcome;
}

} // namespace quillmark::analyze::embeddings
