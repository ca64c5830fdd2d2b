// The plug-in host test helpers.
#include "host_support.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>

#include "plugin/manifest/manifest_parse.h"
#include "plugin/wire/frame.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace quillmark::plugin::host {

void PrintTo(const records::HostFinding& finding, std::ostream* out) {
    *out << finding.rule_id << ": " << finding.message << " {";
    // Values are cut to 80 bytes so that a failure with long metadata stays readable; shorter ones
    // are printed whole.
    for (const auto& [key, value] : finding.properties) *out << " " << key << "=" << value.substr(0, 80);
    *out << " }";
}

} // namespace quillmark::plugin::host

namespace quillmark::plugin::host::test_support {
namespace {

namespace fs = std::filesystem;

// A write to a plug-in that has gone must fail with EPIPE, as it does in the program, rather
// than end the test binary.
const bool kSigpipeIgnored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    // The value only gives the constant something to hold. Its initialiser does the work while
    // statics are set up, and the setting applies to the whole process.
    return true;
}();

} // namespace

// Replacements run in order, each on the first match only, so a later one can match text that an
// earlier one put in.
std::string fixture_manifest_text(const std::vector<std::pair<std::string, std::string>>& replacements) {
    std::string text = quillmark::testing::read_file(fs::path(QUILLMARK_FIXTURES_DIR) / "plugin/fixture_plugin/plugin.toml");
    for (const auto& [from, to] : replacements) {
        auto at = text.find(from);
        // A pattern that is not found fails the test but lets it continue. The fatal form cannot
        // be used in a function that returns a value.
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    return text;
}

// The replacements must leave a manifest that parses; use the text form for manifests meant to be
// refused.
manifest::Manifest fixture_manifest(const std::vector<std::pair<std::string, std::string>>& replacements) {
    auto parsed = manifest::parse_manifest(fixture_manifest_text(replacements));
    EXPECT_TRUE(parsed.ok()) << parsed.error().joined();
    return std::move(parsed).value();
}

// Builds an installation under the prefix, with the program in bin and its manifest and mode file
// together under share. The files are written before the manifest is parsed, so they exist even
// when it is refused, and the manifest member then keeps its default.
InstalledFixture install_fixture(const fs::path& prefix, const std::string& manifest_text, const std::string& mode) {
    InstalledFixture out;
    fs::create_directories(prefix / "bin");
    out.executable = prefix / "bin" / "quillmark-plugin-fixture";
    // Overwriting allows a second installation under the same prefix, for example with another
    // mode.
    fs::copy_file(QUILLMARK_PLUGIN_FIXTURE, out.executable, fs::copy_options::overwrite_existing);
    fs::path share = prefix / "share" / "quillmark" / "plugins" / "fixture";
    fs::create_directories(share);
    out.manifest_path = share / "plugin.toml";
    out.mode_file = share / "fixture-mode";
    quillmark::testing::write_file(out.manifest_path, manifest_text);
    quillmark::testing::write_file(out.mode_file, mode);
    auto parsed = manifest::parse_manifest(manifest_text);
    EXPECT_TRUE(parsed.ok()) << parsed.error().joined();
    if (parsed.ok()) out.manifest = std::move(parsed).value();
    return out;
}

// The replies are fixed before the host sends anything, so their ids must already match the
// requests it will make. The root must exist, because canonical throws otherwise.
ScriptedHost scripted_host(manifest::Manifest manifest, const fs::path& root, std::string responses) {
    auto sink = std::make_unique<wire::StringSink>();
    // Taken before the sink is moved away. Moving the owner does not move the sink, so the pointer
    // holds for as long as the sink is owned.
    const wire::StringSink* sent = sink.get();
    PluginHost host(std::move(manifest), fs::canonical(root), std::nullopt, std::move(sink),
                    wire::BufferedReader::over_string(std::move(responses)), nullptr);
    return ScriptedHost{std::move(host), sent};
}

// The length counts bytes, not characters: the body {} gives a length of 2.
std::string frame(const std::string& body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body; }

std::string result_frame(std::int64_t id, const base::Json& result) {
    return frame(base::dump_compact(base::Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}));
}

std::string error_frame(std::int64_t id, std::int64_t code, const std::string& message) {
    return frame(base::dump_compact(
        base::Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}}));
}

// The capabilities are an explicit empty object, since a default Json value is null.
base::Json initialize_result() {
    return {{"name", "fixture"}, {"version", "0.1.0"}, {"ontology_version", "1"}, {"capabilities", base::Json::object()}};
}

// Reading stops at the first frame that fails, be it the end of the text or a broken frame, and
// returns those before it.
std::vector<std::string> frame_bodies(const std::string& bytes) {
    auto reader = wire::BufferedReader::over_string(bytes);
    std::vector<std::string> out;
    while (true) {
        auto body = wire::read_frame(reader, wire::kFrameCeiling);
        if (!body.ok()) break;
        out.push_back(std::move(body).value());
    }
    return out;
}

std::vector<base::Json> frames_in(const std::string& bytes) {
    std::vector<base::Json> out;
    for (const std::string& body : frame_bodies(bytes)) out.push_back(base::Json::parse(body));
    return out;
}

// The mutex guards both flags, which the watchdog's thread and its owner share.
struct GroupWatchdog::State {
    std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
    bool fired = false;
};

// The thread keeps a reference to the child, so the child must outlive the watchdog.
GroupWatchdog::GroupWatchdog(base::Child& child, std::chrono::milliseconds delay) : m_state(std::make_unique<State>()) {
    m_thread = std::thread([state = m_state.get(), &child, delay] {
        std::unique_lock lock(state->mutex);
        // True means cancelled, false that the delay ran out. The condition is tested before
        // waiting too, so an early cancellation is not missed.
        if (state->wake.wait_for(lock, delay, [&] { return state->cancelled; })) return;
        // Set before the kill, so a test that notices the group's death already reads true.
        state->fired = true;
        (void)child.kill_group(SIGKILL);
    });
}

GroupWatchdog::~GroupWatchdog() {
    {
        // The lock must end before the join, because the thread needs the mutex to leave its wait.
        std::lock_guard lock(m_state->mutex);
        m_state->cancelled = true;
    }
    m_state->wake.notify_all();
    // The thread uses the state until it returns, so the state may be destroyed only after this.
    m_thread.join();
}

bool GroupWatchdog::fired() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->fired;
}

// The reference points into the given error, which must outlive it.
const HostError& host_error_of(const base::Error& error) {
    const HostError* found = error.find<HostError>();
    if (found == nullptr) {
        ADD_FAILURE() << "not a HostError: " << error.joined();
        // Static, so that the returned reference stays valid after the failure is recorded.
        static const HostError none(IoFailure{"none"});
        return none;
    }
    return *found;
}

} // namespace quillmark::plugin::host::test_support
