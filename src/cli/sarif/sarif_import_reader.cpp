// Reading a SARIF log event by event into the batch text, holding only the result being read.
// The tree the log describes is never built, yet the batch is the one that tree would give: a
// member the text repeats counts by its last value (so a repeated "runs" or "results" takes back
// the findings written from the earlier one), and the first run's tool may come after its
// results (its findings are written with the common key and widened once the run has ended).
#include <strings.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/sarif/sarif_import.h"
#include "cli/sarif/sarif_import_finding.h"
#include "federation/brindlet/scan_results.h"

namespace quillmark::cli::sarif {
namespace {

using base::Json;
using DomBuilder = nlohmann::detail::json_sax_dom_parser<Json>;

// The containers whose members are read, and the values a member may be.
enum class Slot : std::uint8_t {
    None, Top, Runs, Run, Tool, Driver, ToolName, Results, Result, RuleId, Message, MessageText, Level,
    Locations, FirstLocation, Physical, Artifact, Uri, Region, StartLine, EndLine, Properties, Partial,
};

// Where the batch stood at some point, to go back to when a later member replaces what followed.
struct Mark {
    std::size_t size = 0;
    std::size_t findings = 0;
    std::size_t seen = 0;
    std::size_t pending = 0;
};

struct Frame {
    Slot role;
    Slot next = Slot::None;  // an object's member about to be read
    std::size_t index = 0;   // an array's next element
    bool first_run = false;  // a Run: the first element of runs
    Mark mark;               // a Run: the batch when it began
};

std::optional<std::int64_t> line_of(std::int64_t n) { return n; }
std::optional<std::int64_t> line_of(std::uint64_t n) {
    if (n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(n);
}

class SarifReader final : public base::JsonEvents {
public:
    SarifReader(const std::optional<std::string>& scan_source, const std::filesystem::path& root, std::string& out)
        : m_given(scan_source), m_root(root), m_writer(out), m_out(out) {
        if (m_given) m_tarnwick = *m_given == "tarnwick";
    }

    bool null() override { return scalar(nullptr, std::nullopt); }
    bool boolean(bool v) override { return scalar(v, std::nullopt); }
    bool number_integer(number_integer_t v) override { return scalar(v, line_of(v)); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(v, line_of(v)); }
    bool number_float(number_float_t v, const string_t& s) override {
        if (m_capture) return m_capture->number_float(v, s);
        return scalar(v, std::nullopt);
    }
    bool binary(binary_t&) override { return true; } // the JSON text has none
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    bool string(string_t& v) override {
        if (m_skip > 0) return true;
        if (m_capture) return m_capture->string(v);
        switch (take_slot()) {
        case Slot::ToolName: m_tool = std::move(v); break;
        case Slot::RuleId: m_result.rule_id = std::move(v); break;
        case Slot::MessageText: m_result.message = std::move(v); break;
        case Slot::Level: m_result.level = std::move(v); break;
        case Slot::Uri: m_result.uri = std::move(v); break;
        case Slot::Physical: m_result.located = true; break;
        case Slot::Properties: m_result.properties = Json(std::move(v)); break;
        case Slot::Partial: m_result.partial_fingerprints = Json(std::move(v)); break;
        default: break;
        }
        return true;
    }

    bool key(string_t& k) override {
        if (m_skip > 0) return true;
        if (m_capture) return m_capture->key(k);
        Frame& frame = m_frames.back();
        frame.next = member_slot(frame, k);
        return true;
    }

    bool start_object(std::size_t n) override { return open(n, false); }
    bool start_array(std::size_t n) override { return open(n, true); }
    bool end_object() override { return close(false); }
    bool end_array() override { return close(true); }

    // The scan source, once the whole text has been read.
    std::string scan_source() const {
        if (m_given) return *m_given;
        const std::string tool = m_tool.value_or("unknown");
        if (tool.size() == 8 && strncasecmp(tool.c_str(), "tarnwick", 8) == 0) return "tarnwick";
        return tool;
    }
    std::size_t results_seen() const { return m_seen; }
    // After the whole text: a first run that never closed as an object named no tool, so every
    // finding keeps the common key unless the given scan source chose the other.
    void finish() {
        if (!m_tarnwick) finish_first_run();
    }
    std::size_t findings() const { return m_writer.count(); }

private:
    // The slot of the value that begins now, taken from its container.
    // An element of runs sets m_first_run.
    Slot take_slot() {
        if (m_frames.empty()) return Slot::Top;
        Frame& frame = m_frames.back();
        switch (frame.role) {
        case Slot::Runs: m_first_run = frame.index++ == 0; return Slot::Run;
        case Slot::Results: ++m_seen; return Slot::Result;
        case Slot::Locations: return frame.index++ == 0 ? Slot::FirstLocation : Slot::None;
        default: return std::exchange(frame.next, Slot::None);
        }
    }

    // The slot of a member, with what an earlier member of the same name gave forgotten.
    Slot member_slot(const Frame& frame, std::string_view k) {
        switch (frame.role) {
        case Slot::Top:
            if (k != "runs") return Slot::None;
            restore(Mark{});
            m_tool.reset();
            if (!m_given) m_tarnwick.reset();
            return Slot::Runs;
        case Slot::Run:
            if (k == "results") {
                restore(frame.mark);
                return Slot::Results;
            }
            if (k != "tool" || !frame.first_run) return Slot::None;
            m_tool.reset();
            return Slot::Tool;
        case Slot::Tool: return k == "driver" ? (m_tool.reset(), Slot::Driver) : Slot::None;
        case Slot::Driver: return k == "name" ? (m_tool.reset(), Slot::ToolName) : Slot::None;
        case Slot::Result: return result_member(k);
        case Slot::Message: return k == "text" ? (m_result.message.reset(), Slot::MessageText) : Slot::None;
        case Slot::FirstLocation:
            if (k != "physicalLocation") return Slot::None;
            m_result.clear_placement();
            return Slot::Physical;
        case Slot::Physical:
            if (k == "artifactLocation") return m_result.uri.reset(), Slot::Artifact;
            if (k != "region") return Slot::None;
            m_result.start_line.reset();
            m_result.end_line.reset();
            return Slot::Region;
        case Slot::Artifact: return k == "uri" ? (m_result.uri.reset(), Slot::Uri) : Slot::None;
        case Slot::Region:
            if (k == "startLine") return m_result.start_line.reset(), Slot::StartLine;
            if (k == "endLine") return m_result.end_line.reset(), Slot::EndLine;
            return Slot::None;
        default: return Slot::None;
        }
    }

    Slot result_member(std::string_view k) {
        if (k == "ruleId") return m_result.rule_id.reset(), Slot::RuleId;
        if (k == "message") return m_result.message.reset(), Slot::Message;
        if (k == "level") return m_result.level.reset(), Slot::Level;
        if (k == "locations") return m_result.clear_placement(), Slot::Locations;
        if (k == "properties") return m_result.properties.reset(), Slot::Properties;
        if (k == "partialFingerprints") return m_result.partial_fingerprints.reset(), Slot::Partial;
        return Slot::None;
    }

    template <class V>
    bool scalar(V v, std::optional<std::int64_t> line) {
        if (m_skip > 0) return true;
        if (m_capture) {
            if constexpr (std::is_same_v<V, std::nullptr_t>) return m_capture->null();
            else if constexpr (std::is_same_v<V, bool>) return m_capture->boolean(v);
            else if constexpr (std::is_same_v<V, number_integer_t>) return m_capture->number_integer(v);
            else return m_capture->number_unsigned(v);
        }
        switch (take_slot()) {
        case Slot::StartLine: m_result.start_line = line; break;
        case Slot::EndLine: m_result.end_line = line; break;
        case Slot::Physical: m_result.located = true; break;
        case Slot::Properties: m_result.properties = Json(v); break;
        case Slot::Partial: m_result.partial_fingerprints = Json(v); break;
        default: break;
        }
        return true;
    }

    bool open(std::size_t n, bool array) {
        if (m_skip > 0) return ++m_skip, true;
        if (m_capture) {
            ++m_capture_depth;
            return array ? m_capture->start_array(n) : m_capture->start_object(n);
        }
        const Slot slot = take_slot();
        if (slot == Slot::Physical) m_result.located = true;
        if (slot == Slot::Properties || slot == Slot::Partial) {
            m_capture_into = slot;
            m_captured = Json();
            m_capture.emplace(m_captured, false);
            m_capture_depth = 1;
            return array ? m_capture->start_array(n) : m_capture->start_object(n);
        }
        const bool wants_array = slot == Slot::Runs || slot == Slot::Results || slot == Slot::Locations;
        if (slot == Slot::None || slot == Slot::ToolName || wants_array != array || is_scalar_slot(slot))
            return ++m_skip, true;
        Frame frame{slot};
        if (slot == Slot::Run) {
            frame.first_run = m_first_run;
            frame.mark = here();
        }
        if (slot == Slot::Result) m_result = SarifResult{};
        m_frames.push_back(frame);
        return true;
    }

    bool close(bool array) {
        if (m_skip > 0) return --m_skip, true;
        if (m_capture) {
            const bool done = array ? m_capture->end_array() : m_capture->end_object();
            if (--m_capture_depth > 0) return done;
            (m_capture_into == Slot::Properties ? m_result.properties : m_result.partial_fingerprints) =
                std::move(m_captured);
            m_capture.reset();
            return done;
        }
        const Frame frame = m_frames.back();
        m_frames.pop_back();
        if (frame.role == Slot::Result) finish_result();
        if (frame.role == Slot::Run && frame.first_run) finish_first_run();
        return true;
    }

    static bool is_scalar_slot(Slot slot) {
        return slot == Slot::RuleId || slot == Slot::MessageText || slot == Slot::Level || slot == Slot::Uri ||
               slot == Slot::StartLine || slot == Slot::EndLine;
    }

    void finish_result() {
        // Past the limit the import fails once the text is read; nothing more is kept for it.
        if (m_seen > kMaxSarifResults) return;
        std::size_t key_at = 0;
        if (!m_writer.append(m_result, m_root, m_tarnwick.value_or(false), key_at)) return;
        if (!m_tarnwick) m_pending.push_back(key_at);
    }

    // The first run's tool is known: findings written before it was get their final key.
    void finish_first_run() {
        m_tarnwick = scan_source() == "tarnwick";
        if (*m_tarnwick) widen_to_tarnwick(m_out, m_pending);
        m_pending.clear();
    }

    Mark here() const { return Mark{m_out.size(), m_writer.count(), m_seen, m_pending.size()}; }
    void restore(const Mark& mark) {
        m_writer.truncate(mark.size, mark.findings);
        m_seen = mark.seen;
        m_pending.resize(mark.pending);
    }

    const std::optional<std::string>& m_given;
    const std::filesystem::path& m_root;
    FindingWriter m_writer;
    std::string& m_out;
    std::vector<Frame> m_frames;
    std::size_t m_skip = 0; // depth inside a container nothing is read from
    std::optional<std::string> m_tool;
    std::optional<bool> m_tarnwick;   // unknown while the first run is open
    std::vector<std::size_t> m_pending; // keys written before the tool was known
    std::size_t m_seen = 0;
    bool m_first_run = false;
    SarifResult m_result;
    std::optional<DomBuilder> m_capture;
    Json m_captured;
    Slot m_capture_into = Slot::None;
    std::size_t m_capture_depth = 0;
};

} // namespace

base::Result<SarifBatch> sarif_batch(std::string_view text, const std::optional<std::string>& scan_source,
                                     const std::filesystem::path& root, const std::string& file_label) {
    SarifBatch batch;
    // Reserved address space costs nothing until written, and spares the batch the copies of
    // growing through doubling on a large log.
    batch.body.reserve(text.size() + 4096);
    SarifReader reader(scan_source, root, batch.body);
    auto read = base::read_json_events(text, reader);
    if (!read.ok())
        return base::Error(read.error().message()).context(fmt::format("failed to parse SARIF JSON in file: {}", file_label));
    if (reader.results_seen() > kMaxSarifResults)
        return base::Error(fmt::format("SARIF file {} holds more than {} results", file_label, kMaxSarifResults));
    reader.finish();
    batch.scan_source = reader.scan_source();
    batch.findings = reader.findings();
    const std::string head =
        federation::brindlet::serialize_head(federation::brindlet::ScanResultsBody{batch.scan_source, std::nullopt, true, false, true, {}});
    batch.body.insert(0, head);
    batch.body += "]}";
    return batch;
}

} // namespace quillmark::cli::sarif
