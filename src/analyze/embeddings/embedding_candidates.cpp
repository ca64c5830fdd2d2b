// Reading the entities in id order, checking each against the sidecar and building the texts.
#include "analyze/embeddings/embedding_candidates.h"

#include <fmt/format.h>

#include "base/json/json.h"
#include "base/text/unicode_trim.h"
#include "storage/embeddings/embeddings.h"

namespace quillmark::analyze::embeddings {
namespace {

// Lists the entities that lack a current vector and composes the text to embed for them. The query
// reads the index, and each row is then looked up in the sidecar, a separate connection. A hit is
// counted and dropped, while a miss gets its text and joins the result. The query leaves out
// entities without a content hash, since that hash is part of the lookup key.
constexpr std::string_view kCandidates =
    "SELECT id, name, short_name, properties, content_hash FROM entities "
    "WHERE content_hash IS NOT NULL AND briefing_blocked IS NULL ORDER BY id";

constexpr const char* kReadRow = "read semantic embedding candidate";

} // namespace

// With short name load and name pkg.load, the docstring " Reads. " gives "load", a newline and
// "Reads."; without a docstring the second line is pkg.load.
std::string embedding_text(std::string_view name, std::string_view short_name, std::string_view properties) {
    auto parsed = base::parse_json(properties);
    if (parsed.ok() && parsed->is_object()) {
        auto docstring = parsed->find("docstring");
        if (docstring != parsed->end() && docstring->is_string()) {
            const auto& text = docstring->get_ref<const std::string&>();
            std::string_view trimmed = base::trim_unicode_whitespace(text);
            // A blank docstring falls through to the name-based text, as a missing one does.
            if (!trimmed.empty()) return fmt::format("{}\n{}", short_name, trimmed);
        }
    }
    if (name == short_name) return std::string(name);
    return fmt::format("{}\n{}", short_name, name);
}

base::Result<std::vector<EmbeddingCandidate>> load_embedding_candidates(storage::Connection& index,
                                                                        storage::Connection& sidecar,
                                                                        std::string_view model_id,
                                                                        EmbeddingPopulation& population) {
    auto stmt = QM_TRY_CTX(index.prepare_cached(kCandidates), "query semantic embedding candidates");
    std::vector<EmbeddingCandidate> out;
    bool started = false;
    for (;;) {
        // The first step runs the query; a failure there is the query's, later ones a row's.
        const bool row = QM_TRY_CTX(stmt->step(), std::string(started ? kReadRow : "read semantic embedding candidates"));
        started = true;
        if (!row) break;
        std::string id = QM_TRY_CTX(stmt->column_text(0), kReadRow);
        std::string name = QM_TRY_CTX(stmt->column_text(1), kReadRow);
        std::string short_name = QM_TRY_CTX(stmt->column_text(2), kReadRow);
        std::string properties = QM_TRY_CTX(stmt->column_text(3), kReadRow);
        std::string content_hash = QM_TRY_CTX(stmt->column_text(4), kReadRow);
        // Counted before the lookup, so a row whose lookup fails is included; after a full
        // listing, considered equals skipped_fresh plus the number of candidates.
        ++population.considered;
        // The key joins entity, content hash and model, so changed content or a different model
        // misses and the entity is embedded again.
        auto stored = storage::embeddings::get_embedding(sidecar, id, content_hash, model_id);
        if (!stored.ok())
            return std::move(stored).take_error().context(fmt::format("check semantic embedding freshness for {}", id));
        // Two layers are checked: the result says whether the lookup worked, and the optional
        // inside says whether a vector was found.
        if (stored->has_value()) {
            ++population.skipped_fresh;
            continue;
        }
        std::string text = embedding_text(name, short_name, properties);
        out.push_back(EmbeddingCandidate{std::move(id), std::move(content_hash), std::move(text)});
    }
    return out;
}

} // namespace quillmark::analyze::embeddings
