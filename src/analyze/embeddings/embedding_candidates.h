// Which entities still need a vector in the embeddings sidecar, and the text to embed for
// each: every entity with a content hash that is not withheld from briefings, unless a vector
// for its current content hash and the model is stored already.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::analyze::embeddings {

struct EmbeddingCandidate {
    std::string entity_id;
    std::string content_hash; // the vector is stored under it
    std::string text;
    bool operator==(const EmbeddingCandidate&) const = default;
};

// One population run's record: the model and the counters its completion line reports.
struct EmbeddingPopulation {
    std::string model_id;
    std::uint64_t considered = 0;    // entities read
    std::uint64_t skipped_fresh = 0; // of those, already embedded
    std::uint64_t embedded = 0;      // vectors written by this run
    std::uint64_t tokens_input = 0;  // estimate over the candidates
    bool operator==(const EmbeddingPopulation&) const = default;
};

// The text of a candidate: the short name and the trimmed docstring property when that is a
// non-blank string; else the name when both names are equal; else the short name and the name.
// Properties that are not JSON count as having no docstring.
std::string embedding_text(std::string_view name, std::string_view short_name, std::string_view properties);

// The candidates in ascending entity id order; counts `considered` and `skipped_fresh` into
// `population` as it goes (the counts reached stay when it fails). Any failure ends the
// listing: a sidecar lookup fails with "check semantic embedding freshness for <id>".
base::Result<std::vector<EmbeddingCandidate>> load_embedding_candidates(storage::Connection& index,
                                                                        storage::Connection& sidecar,
                                                                        std::string_view model_id,
                                                                        EmbeddingPopulation& population);

} // namespace quillmark::analyze::embeddings
