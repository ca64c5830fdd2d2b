// Writing and judging the integration bindings in quillmark.yaml and .mcp.json.
#include "agents/registration/integration_bindings.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "agents/agent_file.h"
#include "config/yaml/yaml_lookup.h"
#include "base/files/atomic_file.h"
#include "base/text/path_display.h"
#include "base/text/unicode_trim.h"
#include "config/paths/link_target.h"
#include "config/yaml/yaml_decode.h"
#include "config/yaml/yaml_edit.h"
#include "config/ports/port_file.h"
#include "config/ports/preferred_port.h"
#include "config/store/store_paths.h"

namespace quillmark::agents {
namespace fs = std::filesystem;
namespace yaml = config::yaml;
using base::Json;

namespace {

// Binds a project to its sibling tools through two files: quillmark.yaml, edited as a YAML tree,
// and .mcp.json, edited as JSON. install_bindings works out the URLs and bound tools once, then
// hands the same values to a writer per file. Each writer reads the document, changes it in memory
// and replaces the file when the result differs. inspect_bindings derives the same inputs and
// judges the files without writing. A value added to a writer usually needs its counterpart in the
// matching inspect function, or a stale file will pass as current.
constexpr std::string_view kStaleBind = "127.0.0.1:9111";
constexpr std::string_view kDefaultBrindletUrl = "http://127.0.0.1:8766";


// Hands back a pointer into the tree, so edits through it change the document itself. Treat it as
// invalid once another key is added to the parent mapping, because the parent's entries may move.
base::Result<yaml::Node*> ensure_child_mapping(yaml::Node& mapping, std::string_view key) {
    if (yaml::find_value(mapping, key) == nullptr) yaml::set_value(mapping, key, yaml::mapping_node());
    // Looked up again because the line above may just have inserted the key. By now it exists, so
    // the pointer is not null. A key that was already there with a scalar or list is refused
    // instead of being overwritten.
    yaml::Node* child = yaml::find_value(mapping, key);
    if (!child->is_mapping()) return base::Error(fmt::format("YAML key `{}` exists but is not a mapping", key));
    return child;
}

// Keeps a user's own text and fills in the rest: a key that is missing, or whose string is empty
// or whitespace, gets the default.
void set_if_blank(yaml::Node& mapping, std::string_view key, std::string_view value) {
    auto current = config::yaml::string_value(yaml::find_value(mapping, key));
    if (current && !base::is_blank(*current)) return;
    yaml::set_value(mapping, key, yaml::string_node(value));
}

// Tests presence, not content: a key that exists with an empty value is left alone, unlike in
// set_if_blank.
void set_if_absent(yaml::Node& mapping, std::string_view key, yaml::Node value) {
    if (yaml::find_value(mapping, key) == nullptr) yaml::set_value(mapping, key, std::move(value));
}

// Erases every entry with this key, so a duplicated key cannot survive with its old value. The
// is_scalar test keeps mapping or list keys out of the text comparison.
void remove_key(yaml::Node& mapping, std::string_view key) {
    std::erase_if(mapping.entries, [&](const yaml::Entry& e) { return e.key.is_scalar() && e.key.text == key; });
}

// Every mapping's keys in ascending byte order, as the rewritten file has them.
void sort_mappings(yaml::Node& node) {
    // Children go first, but the order does not matter: sorting a level moves whole entries and
    // leaves their contents alone. List items keep their order, since position in a list carries
    // meaning.
    for (auto& item : node.items) sort_mappings(item);
    for (auto& entry : node.entries) sort_mappings(entry.value);
    // The stable sort keeps entries with equal key text in the order they had, so repeated runs
    // give the same output.
    std::stable_sort(node.entries.begin(), node.entries.end(),
                     [](const yaml::Entry& a, const yaml::Entry& b) { return a.key.text < b.key.text; });
}

// Reads a document for editing: absent or blank is `empty`; otherwise "read {}" / "parse {}".
base::Result<std::optional<std::string>> read_for_edit(const fs::path& path) {
    // An empty optional inside a successful result means there is nothing to edit. An error means
    // the file is there but could not be read, and callers must not take that for an empty
    // document.
    if (!exists_following(path)) return std::optional<std::string>{};
    std::string text = QM_TRY_CTX(read_agent_file(path), fmt::format("read {}", base::display_path(path)));
    if (base::is_blank(text)) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(text));
}

// Absent and blank files both start as an empty mapping, so the bindings can be applied to them
// like to any other document. A file that fails to parse, or whose top level is a list or scalar,
// stops the edit here, before anything is written.
base::Result<yaml::Node> read_yaml_for_edit(const fs::path& path) {
    auto text = QM_TRY(read_for_edit(path));
    if (!text) return yaml::mapping_node();
    yaml::Node document = QM_TRY_CTX(yaml::parse_document(*text), fmt::format("parse {}", base::display_path(path)));
    if (!document.is_mapping()) return base::Error(fmt::format("{} top-level YAML is not a mapping", base::display_path(path)));
    return document;
}

base::Result<bool> write_yaml_bindings(const fs::path& root, const BindingUrls& urls, const BoundTools& tools) {
    const fs::path path = root / "quillmark.yaml";
    yaml::Node before = QM_TRY(read_yaml_for_edit(path));
    // The edits go to a copy, so the untouched tree remains for the comparison that decides
    // whether a rewrite is needed.
    yaml::Node document = before;
    QM_TRY(apply_yaml_bindings(document, urls, tools));
    // A document whose values are already the bindings' keeps its comments and layout.
    if (yaml::same_content(document, before) && exists_following(path)) return false;
    // Sorting comes after the comparison on purpose: a file whose keys are merely in another order
    // is not rewritten for that alone.
    sort_mappings(document);
    std::string text = QM_TRY_CTX(yaml::emit_document(document), "serialize YAML");
    // A symbolic link is resolved here and its target is written, whereas write_json_bindings
    // refuses links. The resolved target goes through ensure_within before the write, since a link
    // may lead out of the project.
    fs::path target = QM_TRY_CTX(config::link_write_target(path), fmt::format("write {}", base::display_path(path)));
    QM_TRY(ensure_within(root, target));
    // Compares bytes after the earlier comparison of trees. If the file already holds this exact
    // text, it is not touched and the caller hears that nothing was written.
    if (auto current = read_agent_file(path); current.ok() && *current == text) return false;
    QM_TRY(base::write_file_atomic(target, text).context(fmt::format("write {}", base::display_path(path))));
    return true;
}

// Edits one entry, `mcpServers.tarnwick`, and keeps the other servers and top-level keys. The
// shape checks run before any indexing, so a document of an unexpected shape is refused with its
// file unchanged.
base::Result<bool> write_json_bindings(const fs::path& root, const BindingUrls& urls, const BoundTools& tools) {
    const fs::path path = root / ".mcp.json";
    auto text = QM_TRY(read_for_edit(path));
    // Without the taint tool there is nothing to register, and nothing to create a file for.
    if (!tools.tarnwick && !text) return false;
    Json document = Json::object();
    if (text) document = QM_TRY_CTX(base::parse_json(*text), fmt::format("parse {}", base::display_path(path)));
    if (!document.is_object())
        return base::Error(fmt::format("refusing to rewrite {}: top-level JSON is not an object", base::display_path(path)));
    if (document.contains("mcpServers") && !document["mcpServers"].is_object())
        return base::Error(
            fmt::format("refusing to rewrite {}: `mcpServers` is present but is not an object", base::display_path(path)));
    if (!tools.tarnwick) {
        // With the tool left out, a missing entry already is the wanted state. Otherwise the entry
        // is erased and the file rewritten, even if that leaves `mcpServers` empty.
        if (!document.contains("mcpServers") || !document["mcpServers"].contains("tarnwick")) return false;
        document["mcpServers"].erase("tarnwick");
    } else {
        // A tracker left out is not pointed at, even where an older entry pinned its URL.
        auto pinned = tools.brindlet ? pinned_brindlet_url(document) : std::nullopt;
        // Indexing a missing key inserts null, which the next line turns into an object. A null
        // written in the file itself never gets this far, as the check above refuses it.
        Json& servers = document["mcpServers"];
        if (servers.is_null()) servers = Json::object();
        // The entry is built whole and replaces the old one, so extra keys a user added inside it
        // are lost when it is rewritten. The one thing carried over is the pinned tracker URL,
        // which is why it was read from the old entry first.
        Json entry = {{"type", "stdio"},
                      {"command", tarnwick_command()},
                      {"args", tarnwick_mcp_args(urls.quillmark_url, pinned)}};
        if (servers.contains("tarnwick") && servers["tarnwick"] == entry) return false;
        servers["tarnwick"] = std::move(entry);
    }
    std::string updated = json_file_text(document);
    if (text && *text == updated) return false;
    QM_TRY(refuse_symlink(path));
    QM_TRY(replace_file(path, updated));
    return true;
}

// For a tool left out, the switch being off is enough: a missing section counts as current, and
// leftover URL or actor values do not matter. For a bound tool, the switch, the URL and a
// non-blank actor must all be in place.
bool brindlet_side_current(const yaml::Node& document, const BindingUrls& urls, bool bound) {
    const bool enabled = config::yaml::is_true(config::yaml::find_path(document, {"integrations", "brindlet", "enabled"}));
    if (!bound) return !enabled;
    if (!enabled) return false;
    // A missing base_url yields no string, which compares unequal to the wanted URL and so counts
    // as not current.
    if (config::yaml::string_value(config::yaml::find_path(document, {"integrations", "brindlet", "base_url"})) != urls.brindlet_url) return false;
    auto actor = config::yaml::string_value(config::yaml::find_path(document, {"integrations", "brindlet", "actor"}));
    return actor && !base::is_blank(*actor);
}

// The `serve.http` section must exist in either case, because the read API is switched on even
// when the taint tool is left out. In that case taint writes must not be true, though the key may
// be absent.
bool yaml_side_current(const yaml::Node& document, const BindingUrls& urls, const BoundTools& tools) {
    if (!brindlet_side_current(document, urls, tools.brindlet)) return false;
    const yaml::Node* http = config::yaml::find_path(document, {"serve", "http"});
    if (http == nullptr) return false;
    if (tools.tarnwick) return serve_http_is_current(*http);
    return config::yaml::is_true(yaml::find_value(*http, "enabled")) &&
           !config::yaml::is_true(yaml::find_value(*http, "tarnwick_taint_write")) &&
           config::yaml::string_value(yaml::find_value(*http, "bind")) != kStaleBind;
}

// Current, not current, or nothing when the file cannot be read or parsed.
std::optional<bool> inspect_yaml(const fs::path& root, const BindingUrls& urls, const BoundTools& tools) {
    const fs::path path = root / "quillmark.yaml";
    // A missing file is something an install can create, so it is reported as not current. An
    // empty optional is kept for a file that is there but defies reading or parsing.
    if (!exists_following(path)) return false;
    auto text = read_agent_file(path);
    if (!text.ok()) return std::nullopt;
    auto document = yaml::parse_document(*text);
    if (!document.ok()) return std::nullopt;
    return yaml_side_current(*document, urls, tools);
}

// Where the file, its text or `mcpServers` is missing, the answer is `!tools.tarnwick`: an absent
// entry is right when the tool is left out and wrong when it is bound. Broken JSON, or a wrong
// type at the top level or at `mcpServers`, gives no answer, matching the shapes the writer
// refuses.
std::optional<bool> inspect_json(const fs::path& root, const BindingUrls& urls, const BoundTools& tools) {
    const fs::path path = root / ".mcp.json";
    if (!exists_following(path)) return !tools.tarnwick;
    auto text = read_agent_file(path);
    if (!text.ok()) return std::nullopt;
    if (base::is_blank(*text)) return !tools.tarnwick;
    auto document = base::parse_json(*text);
    if (!document.ok() || !document->is_object()) return std::nullopt;
    const Json& doc = *document;
    if (!doc.contains("mcpServers")) return !tools.tarnwick;
    if (!doc["mcpServers"].is_object()) return std::nullopt;
    const Json& servers = doc["mcpServers"];
    if (!tools.tarnwick) return !servers.contains("tarnwick");
    // An entry that is not an object counts as stale and not as unparseable, because the writer
    // can simply replace it.
    if (!servers.contains("tarnwick") || !servers["tarnwick"].is_object()) return false;
    const Json& entry = servers["tarnwick"];
    // The expected arguments include the URL pinned in this same document, so a user's pin does
    // not make the entry stale. While the tracker is left out, a leftover pin does.
    auto pinned = tools.brindlet ? pinned_brindlet_url(doc) : std::nullopt;
    return entry.contains("args") && entry["args"] == tarnwick_mcp_args(urls.quillmark_url, pinned);
}

// The HTTP read API is on for every sibling; taint-fact writes only where the taint tool is bound.
base::Result<void> apply_http_bindings(yaml::Node& document, const BoundTools& tools) {
    yaml::Node* serve = QM_TRY(ensure_child_mapping(document, "serve"));
    yaml::Node* http = QM_TRY(ensure_child_mapping(*serve, "http"));
    // The old address is removed, not replaced, which leaves the bind unpinned. Any other bind
    // value is the user's and stays.
    if (config::yaml::string_value(yaml::find_value(*http, "bind")) == kStaleBind) remove_key(*http, "bind");
    yaml::set_value(*http, "enabled", yaml::bool_node(true));
    // When the tool is left out, false is written just to override an existing true. An absent key
    // is not added, so a file that never had it gains no noise.
    if (tools.tarnwick) yaml::set_value(*http, "tarnwick_taint_write", yaml::bool_node(true));
    else if (config::yaml::is_true(yaml::find_value(*http, "tarnwick_taint_write")))
        yaml::set_value(*http, "tarnwick_taint_write", yaml::bool_node(false));
    return base::ok();
}

} // namespace

BindingUrls binding_urls(const fs::path& root) {
    BindingUrls urls;
    if (auto published = config::read_brindlet_port_file(root)) {
        urls.brindlet_url = fmt::format("http://127.0.0.1:{}", published->port);
    } else {
        urls.brindlet_url = std::string(kDefaultBrindletUrl);
        if (auto text = read_agent_file(root / "quillmark.yaml"); text.ok())
            if (auto document = yaml::parse_document(*text); document.ok())
                if (auto url = config::yaml::string_value(config::yaml::find_path(*document, {"integrations", "brindlet", "base_url"}));
                    url && !base::is_blank(*url))
                    urls.brindlet_url = *url;
    }
    urls.quillmark_url = fmt::format("http://127.0.0.1:{}", config::preferred_port(root));
    return urls;
}

// The order matters, since inspect_json and the writer compare these arguments as an array,
// element by element. Changing the list makes existing registrations stale until the next install.
Json tarnwick_mcp_args(const std::string& quillmark_url, const std::optional<std::string>& brindlet_url) {
    Json args = Json::array({"mcp", "--root", ".", "--quillmark-url", quillmark_url});
    if (brindlet_url) {
        args.push_back("--brindlet-url");
        args.push_back(*brindlet_url);
    }
    return args;
}

std::optional<std::string> pinned_brindlet_url(const Json& document) {
    if (!document.is_object() || !document.contains("mcpServers") || !document["mcpServers"].is_object())
        return std::nullopt;
    const Json& servers = document["mcpServers"];
    if (!servers.contains("tarnwick") || !servers["tarnwick"].is_object()) return std::nullopt;
    const Json& entry = servers["tarnwick"];
    if (!entry.contains("args") || !entry["args"].is_array()) return std::nullopt;
    const Json& args = entry["args"];
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--brindlet-url") continue;
        // The first flag decides. If it is the last element, or a non-string follows it, there is
        // no pin, and later flags are not searched.
        if (i + 1 < args.size() && args[i + 1].is_string()) return args[i + 1].get<std::string>();
        return std::nullopt;
    }
    return std::nullopt;
}

bool serve_http_is_current(const yaml::Node& http) {
    if (!config::yaml::is_true(yaml::find_value(http, "enabled")) || !config::yaml::is_true(yaml::find_value(http, "tarnwick_taint_write")))
        return false;
    return config::yaml::string_value(yaml::find_value(http, "bind")) != kStaleBind;
}

std::string tarnwick_command() {
    std::vector<fs::path> candidates;
    // Candidates are collected in order of preference, so ~/.local/bin wins over PATH. With
    // HOME=/h and PATH=/a:bin::/b the directories tried are /h/.local/bin, /a and /b.
    if (const char* home = std::getenv("HOME"))
        for (const char* name : {"tarnwick", "tarnwick.exe"}) candidates.push_back(fs::path(home) / ".local/bin" / name);
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest = path;
        while (true) {
            size_t colon = rest.find(':');
            std::string_view dir = rest.substr(0, colon);
            // An empty or relative entry would name whatever directory the agent starts in.
            if (!dir.empty() && dir.front() == '/')
                for (const char* name : {"tarnwick", "tarnwick.exe"}) candidates.push_back(fs::path(dir) / name);
            // This test must come before the prefix is removed: npos + 1 wraps to 0, so nothing
            // would be cut off and the loop would never end.
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const auto& candidate : candidates) {
        // The error_code overload does not throw, so a directory that cannot be searched just
        // means trying the next candidate.
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return base::display_path(candidate);
    }
    return "tarnwick";
}

// Changes the tree in place and may already have changed part of it when it fails, so callers
// should discard the document on error. write_yaml_bindings does this by returning before it
// writes.
base::Result<void> apply_yaml_bindings(yaml::Node& document, const BindingUrls& urls, const BoundTools& tools) {
    set_if_absent(document, "version", yaml::uint_node(1));
    yaml::Node* integrations = QM_TRY(ensure_child_mapping(document, "integrations"));
    yaml::Node* brindlet = QM_TRY(ensure_child_mapping(*integrations, "brindlet"));
    if (!tools.brindlet) {
        // Only the switch: the rest of the section stays as the user left it, for the day the
        // tracker comes back.
        if (config::yaml::is_true(yaml::find_value(*brindlet, "enabled")))
            yaml::set_value(*brindlet, "enabled", yaml::bool_node(false));
        return apply_http_bindings(document, tools);
    }
    yaml::set_value(*brindlet, "enabled", yaml::bool_node(true));
    // URL and switch are enforced, while actor, token_env and timeout_seconds are defaults that
    // yield to what the user has set.
    if (config::yaml::string_value(yaml::find_value(*brindlet, "base_url")) != urls.brindlet_url)
        yaml::set_value(*brindlet, "base_url", yaml::string_node(urls.brindlet_url));
    set_if_blank(*brindlet, "actor", "quillmark-mcp");
    set_if_blank(*brindlet, "token_env", "KEST_FEDERATION_TOKEN");
    set_if_absent(*brindlet, "timeout_seconds", yaml::uint_node(5));
    return apply_http_bindings(document, tools);
}

BoundTools bound_tools(const fs::path& root) {
    return {!config::store::sibling_left_out(root, "brindlet"), !config::store::sibling_left_out(root, "tarnwick")};
}

// YAML is written first and there is no rollback: if the JSON side then fails, the caller gets an
// error although quillmark.yaml may have changed. Running it again is fine, because a side that is
// already current is skipped.
base::Result<bool> install_bindings(const fs::path& root) {
    BindingUrls urls = binding_urls(root);
    BoundTools tools = bound_tools(root);
    bool yaml_written = QM_TRY(write_yaml_bindings(root, urls, tools));
    bool json_written = QM_TRY(write_json_bindings(root, urls, tools));
    return yaml_written || json_written;
}

BindingsStatus inspect_bindings(const fs::path& root) {
    BindingUrls urls = binding_urls(root);
    BoundTools tools = bound_tools(root);
    auto yaml_side = inspect_yaml(root, urls, tools);
    auto json_side = inspect_json(root, urls, tools);
    // A side that could not be judged outweighs a stale one, so Unparseable is reported even when
    // the other file is merely out of date.
    if (!yaml_side || !json_side) return BindingsStatus::Unparseable;
    return *yaml_side && *json_side ? BindingsStatus::Current : BindingsStatus::MissingOrStale;
}

} // namespace quillmark::agents
