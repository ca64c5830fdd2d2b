// Writing one SARIF result as a tracker finding. The object is written member by member in
// ascending key order, each value through the JSON writer, so the text is byte for byte the
// compact dump of the sorted object without that object ever being built.
#include "cli/sarif/sarif_import_finding.h"

#include <cstring>

#include <fmt/format.h>

#include "base/text/unicode_trim.h"
#include "cli/sarif/sarif_import.h"

namespace quillmark::cli::sarif {
namespace {

using base::Json;

constexpr std::string_view kSarifKey = "\"sarif_properties\"";
constexpr std::string_view kTarnwickKey = "\"tarnwick_properties\"";

} // namespace

std::string sarif_path(const std::string& uri, const std::filesystem::path& root) {
    // The slash that ends the host part stays as the path's root.
    std::string path = uri;
    if (uri.starts_with("file://localhost/")) path = uri.substr(16);
    else if (uri.starts_with("file:///")) path = uri.substr(7);
    else if (uri.starts_with("file://")) path = uri.substr(7);
    if (!path.starts_with("/")) return path;
    std::filesystem::path p(path);
    auto root_it = root.begin();
    auto path_it = p.begin();
    for (; root_it != root.end(); ++root_it, ++path_it) {
        if (root_it->empty()) continue;
        if (path_it == p.end() || *path_it != *root_it) return path;
    }
    std::string rest;
    for (; path_it != p.end(); ++path_it) {
        if (path_it->empty()) continue;
        // A ".." would climb back out of the root: such a path is sent as it was.
        if (*path_it == "..") return path;
        if (!rest.empty()) rest += '/';
        rest += path_it->string();
    }
    return rest;
}

std::string_view severity_of(const std::optional<std::string>& level) {
    if (!level || *level == "warning") return "medium";
    if (*level == "error") return "high";
    return "info";
}

std::optional<std::string> fingerprint_of(const Json& partial) {
    if (!partial.is_object() || partial.empty()) return std::nullopt;
    if (auto preferred = partial.find("tarnwickFingerprint/v1");
        preferred != partial.end() && preferred->is_string() && !base::is_blank(preferred->get_ref<const std::string&>()))
        return preferred->get<std::string>();
    for (const auto& [key, value] : partial.items()) // Json keeps its keys sorted
        if (value.is_string() && !base::is_blank(value.get_ref<const std::string&>())) return value.get<std::string>();
    return std::nullopt;
}

FindingWriter::FindingWriter(std::string& out)
    : m_out(out),
      m_serializer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                   nlohmann::detail::error_handler_t::replace) {}

void FindingWriter::value(Json value) { m_serializer.dump(value, false, false, 0); }

void FindingWriter::number(std::int64_t n) { fmt::format_to(std::back_inserter(m_out), "{}", n); }

bool FindingWriter::append(SarifResult& result, const std::filesystem::path& root, bool tarnwick,
                           std::size_t& key_at) {
    if (!result.located || !result.uri) return false;
    std::string path = sarif_path(*result.uri, root);
    if (path.empty()) return false;
    const std::optional<std::int64_t> line_start = result.start_line;
    const std::optional<std::int64_t> line_end = result.end_line ? result.end_line : line_start;

    if (m_count++ > 0) m_out += ',';
    m_out += '{';
    if (result.partial_fingerprints)
        if (auto fingerprint = fingerprint_of(*result.partial_fingerprints)) {
            m_out += "\"fingerprint\":";
            text(std::move(*fingerprint));
            m_out += ',';
        }
    if (line_end) {
        m_out += "\"line_end\":";
        number(*line_end);
        m_out += ',';
    }
    if (line_start) {
        m_out += "\"line_start\":";
        number(*line_start);
        m_out += ',';
    }
    m_out += "\"message\":";
    text(std::move(result.message).value_or(std::string()));
    m_out += ",\"metadata\":{\"kind\":\"defect\",";
    if (result.partial_fingerprints) {
        m_out += "\"partial_fingerprints\":";
        value(std::move(*result.partial_fingerprints));
        m_out += ',';
    }
    key_at = m_out.size();
    m_out += tarnwick ? kTarnwickKey : kSarifKey;
    m_out += ':';
    value(result.properties ? std::move(*result.properties) : Json::object());
    m_out += "},\"path\":";
    text(std::move(path));
    m_out += ",\"rule_id\":";
    text(std::move(result.rule_id).value_or(std::string("unknown-rule")));
    m_out += ",\"severity\":\"";
    m_out += severity_of(result.level);
    m_out += "\"}";
    return true;
}

void FindingWriter::truncate(std::size_t size, std::size_t count) {
    m_out.resize(size);
    m_count = count;
}

void widen_to_tarnwick(std::string& out, const std::vector<std::size_t>& at) {
    if (at.empty()) return;
    const std::size_t grow = kTarnwickKey.size() - kSarifKey.size();
    std::size_t old_end = out.size();
    out.resize(out.size() + grow * at.size());
    std::size_t new_end = out.size();
    // From the back, each stretch after a key moves to its final place, then the key is written
    // before it; the text before the first key stays where it is.
    for (auto it = at.rbegin(); it != at.rend(); ++it) {
        const std::size_t tail = *it + kSarifKey.size();
        const std::size_t length = old_end - tail;
        std::memmove(out.data() + new_end - length, out.data() + tail, length);
        new_end -= length + kTarnwickKey.size();
        std::memcpy(out.data() + new_end, kTarnwickKey.data(), kTarnwickKey.size());
        old_end = *it;
    }
}

} // namespace quillmark::cli::sarif
