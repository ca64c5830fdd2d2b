// Helpers for the plug-in host tests: the fixture plug-in installed in a temporary prefix,
// hosts over scripted in-memory responses, a watchdog that kills a hung child's group, and
// captured warnings.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "base/json/json.h"
#include "base/process/process.h"
#include "plugin/host/host.h"
#include "plugin/manifest/manifest.h"
#include "support/log_capture.h"

namespace quillmark::plugin::host {
// Readable findings in test failures.
void PrintTo(const records::HostFinding& finding, std::ostream* out);
} // namespace quillmark::plugin::host

namespace quillmark::plugin::host::test_support {

// The fixture's plugin.toml, with each `from` replaced by `to` in turn.
std::string fixture_manifest_text(const std::vector<std::pair<std::string, std::string>>& replacements = {});
manifest::Manifest fixture_manifest(const std::vector<std::pair<std::string, std::string>>& replacements = {});

struct InstalledFixture {
    std::filesystem::path executable;    // <prefix>/bin/quillmark-plugin-fixture
    std::filesystem::path manifest_path; // <prefix>/share/quillmark/plugins/fixture/plugin.toml
    std::filesystem::path mode_file;     // beside the manifest
    manifest::Manifest manifest;
};

// Copies the built fixture into `prefix` with the manifest text and mode file given.
InstalledFixture install_fixture(const std::filesystem::path& prefix, const std::string& manifest_text,
                                 const std::string& mode = "");

// A host over `responses` (frames the "plug-in" has already written) whose requests land in
// `sent`; no child and no drain.
struct ScriptedHost {
    PluginHost host;
    const wire::StringSink* sent;
};
ScriptedHost scripted_host(manifest::Manifest manifest, const std::filesystem::path& root, std::string responses);

std::string frame(const std::string& body);
std::string result_frame(std::int64_t id, const base::Json& result);
std::string error_frame(std::int64_t id, std::int64_t code, const std::string& message);
// The initialize result a well-behaved plug-in sends.
base::Json initialize_result();

// The bodies of the whole frames in `bytes`, in order, and the same parsed as JSON.
std::vector<std::string> frame_bodies(const std::string& bytes);
std::vector<base::Json> frames_in(const std::string& bytes);

// Kills the child's process group after `delay` unless dropped first.
class GroupWatchdog {
public:
    GroupWatchdog(base::Child& child, std::chrono::milliseconds delay);
    ~GroupWatchdog();
    bool fired() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
    std::thread m_thread;
};

// Routes log lines into `lines` for the scope.
using quillmark::testing::LogCapture;

// The error's HostError, failing the test when there is none.
const HostError& host_error_of(const base::Error& error);

} // namespace quillmark::plugin::host::test_support
