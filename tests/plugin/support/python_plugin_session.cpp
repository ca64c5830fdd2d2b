// Running the Python plug-in under the host and reading what it returned.
#include "python_plugin_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <variant>

#include "base/utf8/utf8.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace quillmark::plugin::test_support {

namespace fs = std::filesystem;
using base::Json;

// Drives one plug-in session over a list of files and turns what came back into JSON and lists of
// broken rules. The two discovery helpers differ only in the launcher they load, and the result
// goes to run_python_plugin, which fills a PythonRun file by file. Each FileOutcome in that run
// can then go to outcome_json for golden text or to contract_problems for checking, while
// finding_json renders the host's own findings. Failing steps are recorded with ADD_FAILURE, which
// does not stop the test, so callers can receive a partly filled run.
fs::path python_plugin_dir() { return fs::path(QUILLMARK_SOURCE_DIR) / "plugins" / "python"; }
fs::path python_plugin_executable() { return python_plugin_dir() / "quillmark-plugin-python"; }

fs::path python_small_frame_executable() {
    return fs::path(QUILLMARK_SOURCE_DIR) / "tests" / "fixtures" / "python_small_frame" / "quillmark-plugin-python";
}

namespace {

// The manifest comes from python_plugin_dir() whichever launcher is passed, so both launchers run
// under the same plugin.toml.
discovery::DiscoveredPlugin load_python_plugin(const fs::path& executable) {
    discovery::DiscoveryEntry entry = discovery::load_plugin(executable, python_plugin_dir() / "plugin.toml");
    if (auto* plugin = std::get_if<discovery::DiscoveredPlugin>(&entry)) return std::move(*plugin);
    ADD_FAILURE() << "plugin.toml does not load: " << std::get<discovery::DiscoveryError>(entry).message();
    // ADD_FAILURE lets the test go on, so a default-constructed plug-in is returned and the caller
    // continues with it.
    return {};
}

} // namespace

discovery::DiscoveredPlugin python_plugin() { return load_python_plugin(python_plugin_executable()); }
discovery::DiscoveredPlugin python_plugin_small_frame() { return load_python_plugin(python_small_frame_executable()); }

// The inner find locates the first colon and the outer one the second. In "python:method:a.B.c"
// these are at 6 and 13, so the text from 14 is returned, and later colons stay in it. With fewer
// than two colons npos + 1 wraps to 0 and the whole id comes back.
std::string bare_id(const std::string& id) { return id.substr(id.find(':', id.find(':') + 1) + 1); }

std::vector<fs::path> python_sources(const fs::path& root) {
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // The recursion flag has to be cleared before `continue` advances the iterator, which
        // would otherwise step into the directory.
        if (it->is_directory() && it->path().filename() == "__pycache__") {
            it.disable_recursion_pending();
            continue;
        }
        // The link test comes first because is_regular_file follows links: a link to a source
        // would be listed under its target's path, perhaps a second time.
        if (it->is_symlink() || !it->is_regular_file()) continue;
        const std::string ext = it->path().extension().string();
        // Canonical paths are absolute with links resolved, so relative() shortens them only if
        // the root it gets is spelled the same way.
        if (ext == ".py" || ext == ".pyi") files.push_back(fs::canonical(it->path()));
    }
    // Directory iteration has no fixed order. By components "a/b.py" comes before "a.py", since
    // "a" is less than "a.py"; plain text would reverse them, as '.' is below '/'.
    std::sort(files.begin(), files.end()); // path comparison goes component by component
    return files;
}

// Results are gathered in the order of `files`. A return before shutdown keeps the outcomes so far
// and leaves findings and exit_status empty.
PythonRun run_python_plugin(const fs::path& root, const std::vector<fs::path>& files,
                            const discovery::DiscoveredPlugin& plugin) {
    PythonRun run;
    auto host = host::spawn_plugin(plugin, root);
    if (!host.ok()) {
        ADD_FAILURE() << "spawn: " << host.error().message();
        return run;
    }
    if (auto started = host->initialize(); !started.ok()) {
        ADD_FAILURE() << "initialize: " << started.error().message();
        return run;
    }
    for (const fs::path& file : files) {
        auto output = host->analyze_file(file);
        if (!output.ok()) {
            ADD_FAILURE() << "analyze_file " << file << ": " << output.error().message() << "\nstderr: "
                          << host->stderr_tail();
            return run;
        }
        run.files.push_back({file, std::move(*output)});
    }
    // A failed shutdown does not return, so the findings and the exit status are still collected.
    if (auto stopped = host->shutdown(); !stopped.ok()) ADD_FAILURE() << "shutdown: " << stopped.error().message();
    run.findings = host->take_host_findings();
    // The ten-second deadline keeps a child that does not exit from hanging the test. An error and
    // a timeout both leave exit_status empty without a failure here, so a test that cares must
    // look at it.
    auto status = host->child()->wait_for(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    if (status.ok() && status->has_value()) run.exit_status = **status;
    return run;
}

namespace {

// Removes the root wherever it occurs, since a message can name several paths: with root "/t/p",
// "/t/p/a.py, /t/p/b.py" becomes "a.py, b.py". The root must not end in a slash, because one is
// added.
std::string relative(const std::string& text, const fs::path& root) {
    std::string out = text;
    const std::string prefix = root.string() + "/";
    // The search resumes at the same position because the text after the cut has moved there.
    for (std::size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at))
        out.replace(at, prefix.size(), "");
    return out;
}

// An absent value is written as null, so every record keeps the same keys.
Json optional_json(const std::optional<Json>& value) { return value ? *value : Json(nullptr); }

} // namespace

// Records keep the order in which the host accepted them, so a change of order changes the golden
// text too.
Json outcome_json(const FileOutcome& file, const fs::path& root) {
    Json entities = Json::array();
    for (const host::AcceptedEntity& accepted : file.output.entities) {
        const records::RawEntity& e = accepted.entity;
        // The mark is erased from a copy, which leaves the accepted record as it was; erasing an
        // absent key does nothing.
        Json extra(e.extra);
        extra.erase("briefing_blocked");
        entities.push_back({{"id", e.id},
                            {"kind", e.kind},
                            {"qualified_name", e.qualified_name},
                            {"file_path", relative(e.source.file_path, root)},
                            {"source", Json(e.source.extra)},
                            {"parent_id", e.parent_id ? Json(*e.parent_id) : Json(nullptr)},
                            {"signature", optional_json(e.signature)},
                            {"tags", e.tags},
                            {"extra", extra}});
    }
    Json edges = Json::array();
    for (const host::AcceptedEdge& accepted : file.output.edges) {
        const records::RawEdge& e = accepted.edge;
        // The conditions ask whether an offset is present, not whether it is nonzero, so an edge
        // starting at byte 0 shows 0 and not null.
        edges.push_back({{"kind", e.kind},
                         {"from_id", e.from_id},
                         {"to_id", e.to_id},
                         {"confidence", records::edge_confidence_text(e.confidence)},
                         {"source_byte_start", e.source_byte_start ? Json(*e.source_byte_start) : Json(nullptr)},
                         {"source_byte_end", e.source_byte_end ? Json(*e.source_byte_end) : Json(nullptr)},
                         {"properties", optional_json(e.properties)}});
    }
    Json sites = Json::array();
    for (const records::UnresolvedCallSite& s : file.output.stats.unresolved_call_sites)
        sites.push_back({{"caller_entity_id", s.caller_entity_id},
                         {"site_ordinal", s.site_ordinal},
                         {"source_byte_start", s.source_byte_start},
                         {"source_byte_end", s.source_byte_end},
                         {"callee_expr", s.callee_expr}});
    // The total stands beside the list because it may be larger than the number of sites listed.
    return {{"path", relative(file.path.string(), root)},
            {"entities", entities},
            {"edges", edges},
            {"unresolved_call_sites", sites},
            {"unresolved_call_sites_total", file.output.stats.unresolved_call_sites_total}};
}

Json finding_json(const records::HostFinding& finding, const fs::path& root) {
    // Starting from an object makes a finding without properties print {} and not null.
    Json properties = Json::object();
    for (const auto& [key, value] : finding.properties) properties[key] = relative(value, root);
    return {{"rule_id", finding.rule_id}, {"message", relative(finding.message, root)}, {"properties", properties}};
}

namespace {

// Lines as the analyzer counts them for content hashes: split at "\n", a final "\n" opening
// no further line.
std::int64_t line_count(const std::string& text) {
    // Besides giving the right count, this keeps back() from being called on an empty string,
    // which is undefined.
    if (text.empty()) return 0;
    std::int64_t lines = std::count(text.begin(), text.end(), '\n');
    // "a\nb" and "a\nb\n" both count 2, and "\n" counts 1.
    return text.back() == '\n' ? lines : lines + 1;
}

bool role_includes(const std::vector<std::string>& kinds, const std::string& kind) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

} // namespace

// Gathers every problem it finds instead of stopping at the first; an empty result means none. The
// passes depend on each other: entities fill by_id, which edges and call sites look up, and edges
// fill `containment`, which the parent check needs. The file is read again from disk, so it must
// not have changed since it was analyzed.
std::vector<std::string> contract_problems(const FileOutcome& file, const manifest::Manifest& manifest) {
    std::vector<std::string> problems;
    const std::string text = quillmark::testing::read_file(file.path);
    const std::int64_t lines = line_count(text);
    const bool utf8 = base::utf8::is_valid(text);
    // The pointers refer into file.output.entities and hold as long as `file` does. For a
    // duplicate id the first entity stays.
    std::map<std::string, const host::AcceptedEntity*> by_id;
    int modules = 0;
    for (const host::AcceptedEntity& e : file.output.entities) {
        if (!by_id.emplace(e.id, &e).second) problems.push_back("duplicate entity id " + e.id);
        if (manifest.ontology.role_includes(manifest::OntologyRole::FileScope, e.kind)) ++modules;
        if (e.entity.source.file_path != file.path.string())
            problems.push_back(e.id + " names another file: " + e.entity.source.file_path);
    }
    // A file that yielded no entities at all may also lack a module.
    if (!file.output.entities.empty() && modules != 1)
        problems.push_back("expected one module entity, got " + std::to_string(modules));
    std::set<std::pair<std::string, std::string>> containment;
    for (const host::AcceptedEdge& accepted : file.output.edges) {
        const records::RawEdge& e = accepted.edge;
        if (e.kind == "contains") containment.emplace(e.from_id, e.to_id);
        // Only containment must stay within the file; edges of other kinds may name ids that are
        // not in by_id.
        if (e.kind == "contains" && (!by_id.count(e.from_id) || !by_id.count(e.to_id)))
            problems.push_back("contains edge leaves the file: " + e.from_id + " -> " + e.to_id);
        if (e.confidence == records::EdgeConfidence::Ambiguous) {
            const Json* candidates = e.properties ? &(*e.properties)["candidates"] : nullptr;
            // A hook call is uncertain with one implementation too: the relay calls it only
            // when its plug-in is registered.
            const std::size_t fewest = e.properties && e.properties->value("via", "") == "hook" ? 1 : 2;
            // The tests run from left to right, so the pointer is checked before use and the size
            // is taken from an array. The edge's own target must be among the candidates.
            if (candidates == nullptr || !candidates->is_array() || candidates->size() < fewest ||
                std::find(candidates->begin(), candidates->end(), Json(e.to_id)) == candidates->end())
                problems.push_back("ambiguous edge without its candidates: " + e.from_id + " -> " + e.to_id);
        }
        // The host's writer stores every edge but a containment only with its byte range.
        if (e.kind != "contains" && (!e.source_byte_start || !e.source_byte_end))
            problems.push_back(e.kind + " edge without its byte range: " + e.from_id + " -> " + e.to_id);
        // The range is half-open. In a file of 10 bytes 0 to 10 passes, while 4 to 4 is empty and
        // 10 to 11 runs past the end.
        if (e.source_byte_start && e.source_byte_end &&
            (*e.source_byte_start < 0 || *e.source_byte_end <= *e.source_byte_start ||
             *e.source_byte_end > static_cast<std::int64_t>(text.size())))
            problems.push_back("edge byte range outside the file: " + e.from_id + " -> " + e.to_id);
    }
    // The writer refuses a run where an entity's parent is not matched by a `contains` edge.
    for (const host::AcceptedEntity& e : file.output.entities)
        if (e.entity.parent_id && !containment.count({*e.entity.parent_id, e.id}))
            problems.push_back("entity without its contains edge: " + e.id);
    const auto& sites = file.output.stats.unresolved_call_sites;
    if (file.output.stats.unresolved_call_sites_total < sites.size())
        problems.push_back("unresolved_call_sites_total below the sites listed");
    for (const records::UnresolvedCallSite& s : sites) {
        const std::string where = s.caller_entity_id + " " + s.callee_expr.substr(0, 80);
        auto caller = by_id.find(s.caller_entity_id);
        if (caller == by_id.end()) {
            problems.push_back("call site of a caller not in the file: " + where);
            // The checks below read the caller's entity, so an unknown caller ends the work on
            // this site.
            continue;
        }
        if (!role_includes(manifest.ontology.roles.callable, caller->second->kind))
            problems.push_back("call site of a caller that is not callable: " + where);
        // The caller's content hash comes from its lines of UTF-8 text; without it the run fails.
        const Json& range = caller->second->entity.source.extra.count("source_range")
                                ? caller->second->entity.source.extra.at("source_range")
                                : Json(nullptr);
        if (!utf8 || !range.is_object() || range.value("start_line", 0) < 1 ||
            range.value("start_line", 0) > std::max<std::int64_t>(lines, 1) ||
            range.value("end_line", 0) < range.value("start_line", 0))
            problems.push_back("call site of a caller without a content hash: " + where);
        if (s.site_ordinal < 0 || s.source_byte_start < 0 || s.source_byte_end <= s.source_byte_start ||
            s.source_byte_end > static_cast<std::int64_t>(text.size()))
            problems.push_back("call site out of range: " + where);
        // The limit of 512 counts bytes, not characters.
        if (s.callee_expr.empty() || s.callee_expr.size() > 512) problems.push_back("callee_expr size: " + where);
    }
    return problems;
}

} // namespace quillmark::plugin::test_support
