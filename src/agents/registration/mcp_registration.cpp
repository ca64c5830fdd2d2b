// The "quillmark" entry of .mcp.json: its command value, the writer and the check.
#include "agents/registration/mcp_registration.h"

#include <unistd.h>

#include <array>

#include <fmt/format.h>

#include "agents/agent_file.h"
#include "base/text/path_display.h"
#include "base/text/unicode_trim.h"
#include "base/utf8/utf8.h"
#include "config/paths/text_file.h"

namespace quillmark::agents {
namespace fs = std::filesystem;
using base::Json;

namespace {

// Registers the running program as the "quillmark" server in a project's .mcp.json and reports on
// the state of that entry. The command written is the executable's own path if its file name is
// recognised, otherwise the bare name. The writer and the check both use mcp_server_command, so
// they agree on what is current, and both leave alone a command that names some other program. The
// check reads the file and returns a verdict, while the writer replaces it once something has
// actually changed.
bool is_program_name(std::string_view name) { return name == "quillmark" || name == "quillmark.exe"; }

// The last normal component: none for "", "/" or a path ending in "..".
std::optional<std::string> last_normal_component(const fs::path& path) {
    std::optional<std::string> last;
    for (const auto& part : path) {
        std::string text = part.string();
        // Roots, single dots and the empty part after a trailing slash name nothing, so
        // "bin/quillmark/" still gives "quillmark".
        if (text.empty() || text == "/" || text == ".") continue;
        if (text == "..") {
            // Forgets the component the ".." steps out of. "a/../b" gives "b", while "a/../" ends
            // with nothing.
            last.reset();
            continue;
        }
        last = text;
    }
    // A trailing ".." leaves nothing; a ".." in the middle is followed by a later component.
    if (!path.empty() && path.filename() == "..") return std::nullopt;
    return last;
}

Json new_entry(const std::string& command) {
    return Json{{"type", "stdio"}, {"command", command}, {"args", Json::array({"serve"})}, {"env", Json::object()}};
}

} // namespace

// An executable at /opt/q/quillmark yields that path, while one named test_runner yields
// "quillmark". This keeps a program that merely links this code, under another name, from
// registering itself as the server.
std::string mcp_server_command() {
    std::array<char, 4096> buffer{};
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink adds no terminator and cuts long paths silently, so a completely filled buffer
    // counts as possibly truncated. The length it returns is therefore used to build the string
    // below.
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return "quillmark";
    std::string path(buffer.data(), static_cast<size_t>(n));
    std::string name = fs::path(path).filename().string();
    if (!base::utf8::is_valid(name) || !is_program_name(name)) return "quillmark";
    return base::utf8::lossy(path);
}

// Looks at the name alone, not at whether the file exists or is the running one. "/old/quillmark"
// is recognised and "npx" is not.
bool is_quillmark_command(std::string_view command) {
    auto name = last_normal_component(fs::path(std::string(command)));
    return name && base::utf8::is_valid(*name) && is_program_name(*name);
}

// Counts the strings and remembers whether the last one was "serve"; a count of one makes that the
// sole string. [1, "serve"] passes, ["serve", "--x"] fails with a count of two, and [] fails with
// zero.
bool args_are_serve(const Json& args) {
    if (!args.is_array()) return false;
    size_t strings = 0;
    bool serve = false;
    for (const auto& arg : args) {
        if (!arg.is_string()) continue;
        ++strings;
        serve = arg.get<std::string>() == "serve";
    }
    return strings == 1 && serve;
}

// The command must equal the wanted one exactly. A recognised command is still stale if it points
// to another installation, or is the bare name while the running path is known.
bool mcp_entry_is_current(const Json& entry) {
    if (!entry.is_object()) return false;
    auto args = entry.find("args");
    auto command = entry.find("command");
    return args != entry.end() && args_are_serve(*args) && command != entry.end() && command->is_string() &&
           command->get<std::string>() == mcp_server_command();
}

// Works on a parsed copy of the document, so the early returns leave the file as it was, even
// after the copy has changed.
base::Result<bool> upsert_mcp_json(const fs::path& root) {
    const fs::path target = root / ".mcp.json";
    Json document = QM_TRY(read_json_document(target));
    if (!document.is_object()) return shape_refusal(target, "top-level JSON is not an object");
    if (document.contains("mcpServers") && !document["mcpServers"].is_object())
        return shape_refusal(target, "`mcpServers` is present but is not an object");

    const std::string command = mcp_server_command();
    const Json desired_args = Json::array({"serve"});
    // Indexing inserts null for a missing key, here and for the entry below. That null is then
    // replaced, by an empty object here and by a full new entry there.
    Json& servers = document["mcpServers"];
    if (servers.is_null()) servers = Json::object();
    bool changed = false;
    Json& entry = servers["quillmark"];
    if (!entry.is_object()) {
        entry = new_entry(command);
        changed = true;
    }
    // A command that is not this program (a wrapper, `npx`, another tool) is the user's whole
    // choice: its arguments are its own, and "fixing" them would start something else.
    if (entry.contains("command") && entry["command"].is_string() &&
        !is_quillmark_command(entry["command"].get<std::string>()))
        return false;
    // Arguments are compared with the exact array, which is stricter than args_are_serve. Only
    // this key is set, so `env` and other keys of an existing entry survive.
    if (!entry.contains("args") || entry["args"] != desired_args) {
        entry["args"] = desired_args;
        changed = true;
    }
    // An existing entry without a string command is completed, not replaced, so its other keys
    // stay.
    if (!entry.contains("command") || !entry["command"].is_string()) {
        entry["command"] = command;
        changed = true;
    } else if (entry["command"] != command) {
        // Another installation of this program: the running one takes over.
        entry["command"] = command;
        changed = true;
    }
    if (!changed) return false;
    // Checked after the change test, so a linked file that is already current gives false and not
    // an error.
    QM_TRY(refuse_symlink(target));
    QM_TRY(replace_file(target, json_file_text(document)));
    return true;
}

// An unreadable or blank file counts as Missing, while text of the wrong shape is Unparseable. The
// order of the tests below decides which verdict wins when several could apply.
McpJsonStatus check_mcp_json(const fs::path& root) {
    auto text = read_agent_file(root / ".mcp.json");
    if (!text.ok() || base::trim_unicode_whitespace(*text).empty()) return McpJsonStatus::Missing;
    auto document = base::parse_json(*text);
    if (!document.ok() || !document->is_object()) return McpJsonStatus::Unparseable;
    auto servers = document->find("mcpServers");
    if (servers == document->end()) return McpJsonStatus::Missing;
    if (!servers->is_object()) return McpJsonStatus::Unparseable;
    auto entry = servers->find("quillmark");
    if (entry == servers->end()) return McpJsonStatus::Missing;
    // The entry exists but is incomplete, which upsert_mcp_json can repair, hence Stale.
    if (!entry->is_object() || !entry->contains("command") || !(*entry)["command"].is_string())
        return McpJsonStatus::Stale;
    // Tested before currency, so a user's wrapper is reported as unrecognised and not as stale, in
    // line with the writer leaving it alone.
    if (!is_quillmark_command((*entry)["command"].get<std::string>())) return McpJsonStatus::UnrecognizedCommand;
    return mcp_entry_is_current(*entry) ? McpJsonStatus::Present : McpJsonStatus::Stale;
}

// Returns the command as written, whether or not it names this program. Any failure on the way,
// from reading to a wrong type, gives nothing, so callers cannot tell the causes apart.
std::optional<std::string> registered_mcp_command(const fs::path& root) {
    auto text = read_agent_file(root / ".mcp.json");
    if (!text.ok()) return std::nullopt;
    auto document = base::parse_json(*text);
    if (!document.ok() || !document->is_object()) return std::nullopt;
    const Json& doc = *document;
    if (!doc.contains("mcpServers") || !doc["mcpServers"].is_object()) return std::nullopt;
    const Json& servers = doc["mcpServers"];
    if (!servers.contains("quillmark") || !servers["quillmark"].is_object()) return std::nullopt;
    const Json& entry = servers["quillmark"];
    if (!entry.contains("command") || !entry["command"].is_string()) return std::nullopt;
    return entry["command"].get<std::string>();
}

} // namespace quillmark::agents
