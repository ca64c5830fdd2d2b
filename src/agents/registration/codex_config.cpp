// The Codex table: where the file is, whether its table is current, and the checked line edit.
#include "agents/registration/codex_config.h"

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "agents/agent_file.h"
#include "agents/registration/mcp_registration.h"
#include "base/files/atomic_file.h"
#include "base/text/path_display.h"
#include "base/text/unicode_trim.h"
#include "config/paths/link_target.h"
#include "plugin/manifest/toml_decode.h"

namespace quillmark::agents {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "[mcp_servers.quillmark]";


// Inside a basic string: backslash and quote escaped, control characters as \uXXXX, which a
// TOML basic string cannot hold raw.
std::string basic_string_body(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{:04X}", c);
        else out += static_cast<char>(c);
    }
    return out;
}

bool table_is_current(const toml::table& document, const std::string& command) {
    const toml::table* servers = document["mcp_servers"].as_table();
    if (servers == nullptr) return false;
    const toml::table* ours = (*servers)["quillmark"].as_table();
    if (ours == nullptr || ours->empty()) return false;
    const auto* registered = (*ours)["command"].as_string();
    if (registered == nullptr || registered->get().empty()) return false;
    if (is_quillmark_command(registered->get()) && registered->get() != command) return false;
    const toml::array* args = (*ours)["args"].as_array();
    if (args == nullptr) return false;
    std::vector<std::string> strings;
    for (const auto& arg : *args)
        if (const auto* s = arg.as_string()) strings.push_back(s->get());
    return strings == std::vector<std::string>{"serve"};
}

// The document without our table; an `mcp_servers` left empty counts as absent.
toml::table without_our_table(toml::table document) {
    if (toml::table* servers = document["mcp_servers"].as_table()) {
        servers->erase("quillmark");
        if (servers->empty()) document.erase("mcp_servers");
    }
    return document;
}

base::Error unchanged_refusal(const fs::path& path, std::string_view why) {
    return base::Error(fmt::format("refusing to rewrite {}: {} (the file is preserved unchanged). Fix or remove it, then "
                                   "re-run.",
                                   base::display_path(path), why));
}

base::Result<std::string> read_current(const fs::path& path) {
    if (!exists_following(path)) return std::string();
    return read_agent_file(path).context(fmt::format("read {}", base::display_path(path)));
}

base::Result<toml::table> parse_current(const fs::path& path, std::string_view text) {
    if (base::trim_unicode_whitespace(text).empty()) return toml::table{};
    return plugin::manifest::parse_toml(text).context(fmt::format("parse {}", base::display_path(path)));
}

} // namespace

base::Result<CodexConfigLocation> codex_config_path() {
    if (const char* explicit_path = std::getenv("QUILLMARK_CODEX_CONFIG"))
        return CodexConfigLocation{fs::path(explicit_path), std::nullopt};
    const char* home = std::getenv("HOME");
    if (home == nullptr) return base::Error("HOME is not set; cannot locate ~/.codex/config.toml");
    return CodexConfigLocation{fs::path(home) / ".codex" / "config.toml", fs::path(home)};
}

std::string codex_block(std::string_view command) {
    return fmt::format("{}\ncommand = \"{}\"\nargs = [\"serve\"]\n", kHeader, basic_string_body(command));
}

std::string codex_text_with_block(std::string_view current, std::string_view block) {
    std::vector<std::string_view> lines;
    for (size_t start = 0; start < current.size();) {
        size_t end = current.find('\n', start);
        if (end == std::string_view::npos) end = current.size();
        lines.push_back(current.substr(start, end - start));
        start = end + 1;
    }
    auto trimmed = [](std::string_view line) { return base::trim_unicode_whitespace(line); };
    size_t header = 0;
    while (header < lines.size() && trimmed(lines[header]) != kHeader) ++header;
    if (header == lines.size()) {
        if (current.empty()) return std::string(block);
        return std::string(current) + (current.ends_with('\n') ? "\n" : "\n\n") + std::string(block);
    }
    size_t end = header + 1;
    while (end < lines.size()) {
        std::string_view line = lines[end];
        size_t first = line.find_first_not_of(" \t");
        if (first != std::string_view::npos && line[first] == '[') break;
        ++end;
    }
    std::string out;
    for (size_t i = 0; i < header; ++i) (out += lines[i]) += '\n';
    out += block;
    for (size_t i = end; i < lines.size(); ++i) {
        out += lines[i];
        // The file's own ending stays: a last line without a line feed keeps going without one.
        if (i + 1 < lines.size() || current.ends_with('\n')) out += '\n';
    }
    return out;
}

base::Result<bool> upsert_codex_config(const CodexConfigLocation& location) {
    const fs::path& path = location.path;
    // The file is followed to its target, as `config llm set` does, so a link kept in a
    // dotfiles checkout stays a link. The confinement is checked before any directory is
    // made, so a linked directory pointing out of the home directory gains nothing.
    fs::path target = QM_TRY_CTX(config::link_write_target(path), fmt::format("write {}", base::display_path(path)));
    if (location.confine_to) {
        std::error_code ec;
        fs::path home = fs::canonical(*location.confine_to, ec);
        if (ec) home = *location.confine_to;
        QM_TRY(ensure_within(home, target));
    }
    if (fs::path parent = path.parent_path(); !parent.empty()) QM_TRY(make_directories(parent));

    std::string current = QM_TRY(read_current(path));
    toml::table before = QM_TRY(parse_current(path, current));
    const std::string command = mcp_server_command();
    if (table_is_current(before, command)) return false;

    std::string updated = codex_text_with_block(current, codex_block(command));
    // The line edit must have changed our table and nothing else: a table it cannot see (inline,
    // dotted, or written with blanks in its header) would otherwise be doubled or left stale.
    auto after = plugin::manifest::parse_toml(updated);
    if (!after.ok() || !table_is_current(*after, command) || without_our_table(*after) != without_our_table(before))
        return unchanged_refusal(path, "its [mcp_servers.quillmark] table cannot be replaced line by line");

    std::string now = QM_TRY(read_current(path));
    if (now == updated) return false;
    if (now != current) return unchanged_refusal(path, "it changed while it was being edited");
    QM_TRY(base::write_file_atomic(target, updated).context(fmt::format("write {}", base::display_path(path))));
    auto written = read_current(path);
    if (!written.ok() || *written != updated)
        return base::Error("the file on disk differs from what was written").context(fmt::format("verify {}", base::display_path(path)));
    return true;
}

} // namespace quillmark::agents
