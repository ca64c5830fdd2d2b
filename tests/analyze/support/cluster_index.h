// Helpers for the clustering and tier tests: the shared migrated index with a running writer,
// modules and their dependency edges written through it, and reads of what it committed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "storage/sqlite/sqlite.h"
#include "support/must.h"
#include "support/storage/index_writer.h"

namespace quillmark::analyze::testing {

using quillmark::testing::must;

class ClusterIndex : public quillmark::testing::IndexWriter {
public:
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

private:
    void edge(const std::string& kind, const std::string& from, const std::string& to);
};

} // namespace quillmark::analyze::testing
