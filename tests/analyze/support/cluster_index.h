// Helpers for the clustering and tier tests: a migrated index with a running writer, modules
// and their dependency edges written through it, and reads of what it committed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "storage/sqlite.h"
#include "storage/writer.h"
#include "support/temp_dir.h"

namespace quillmark::analyze::testing {

// Unwraps a Result in a test; an error ends the test with its whole chain.
template <class T>
T must(base::Result<T> result, const std::string& what) {
    if (!result.ok()) throw std::runtime_error(what + ": " + result.error().joined());
    if constexpr (!std::is_void_v<T>) return std::move(result).value();
}

class ClusterIndex {
public:
    ClusterIndex();
    ~ClusterIndex();
    ClusterIndex(const ClusterIndex&) = delete;
    ClusterIndex& operator=(const ClusterIndex&) = delete;

    storage::writer::WriterSender& writer() { return m_writer->sender; }
    const std::filesystem::path& index() const { return m_index; }

    template <class C>
    auto ok(C command) {
        auto result = writer().request(std::move(command));
        if (!result.ok()) throw std::runtime_error(std::string(C::kName) + ": " + result.error().joined());
        if constexpr (!std::is_void_v<typename C::Reply>) return std::move(result).value();
    }
    void begin(const std::string& run_id);
    void commit(const std::string& run_id);

    // "py:module:<name>" and "py:function:<name>", the function contained by its module.
    static std::string module_id(const std::string& name) { return "py:module:" + name; }
    static std::string function_id(const std::string& name) { return "py:function:" + name; }
    void modules(const std::vector<std::string>& names);
    void function(const std::string& module, const std::string& name);
    // Dependency edges between entities, as a plug-in would store them.
    void imports(const std::string& from_module, const std::string& to_module);
    void calls(const std::string& from_function, const std::string& to_function);
    void references(const std::string& from_module, const std::string& to_module);
    // A taint fact on an entity (out of band, as the taint tool's writes are).
    void taint(const std::string& entity_id, const std::string& document);

    std::int64_t count(const std::string& sql);
    std::optional<std::string> text(const std::string& sql);
    std::vector<std::string> column(const std::string& sql);

private:
    void edge(const std::string& kind, const std::string& from, const std::string& to);

    quillmark::testing::TempDir m_dir;
    std::filesystem::path m_index;
    std::optional<storage::Connection> m_reader;
    std::optional<storage::writer::WriterHandle> m_writer;
};

} // namespace quillmark::analyze::testing
