// Helpers for the embedding tests: a project with its store directory and a migrated index,
// entities written straight into it, and reads of the embeddings sidecar.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "storage/sqlite/sqlite.h"
#include "support/temp_dir.h"

namespace quillmark::analyze::embedding_testing {

struct EntitySpec {
    std::string id;
    std::string name;
    std::string short_name;
    std::optional<std::string> content_hash;
    std::string properties = "{}";
};

class EmbeddingProject {
public:
    EmbeddingProject();

    const std::filesystem::path& root() const { return m_dir.path(); }
    std::filesystem::path database_path() const;
    std::filesystem::path sidecar_path() const;

    storage::Connection& index() { return m_index; }
    // Opened (and created) on first use.
    storage::Connection& sidecar();

    void add_entity(const EntitySpec& entity);
    // `count` entities "py:function:m.f000" ... with hash "h<n>" and equal names.
    void add_functions(int count);
    void store_vector(const std::string& entity_id, const std::string& content_hash, const std::string& model_id,
                      const std::vector<float>& vector);
    // The raw blob, bypassing the vector encoding.
    void store_blob(const std::string& entity_id, const std::string& content_hash, const std::string& model_id,
                    const std::string& blob);

    // Rows of the sidecar for the model, "entity_id|content_hash|dim|tokens_input", by entity id.
    std::vector<std::string> sidecar_rows(const std::string& model_id);

private:
    quillmark::testing::TempDir m_dir;
    storage::Connection m_index;
    std::optional<storage::Connection> m_sidecar;
};

} // namespace quillmark::analyze::embedding_testing
