// Progress of one plug-in's per-file loop written through the run's reporter. The loop calls
// it from its own thread only, one file at a time; the run's heartbeat thread, when it cannot
// start at the first file, fails the plug-in's task ("failed to spawn thread").
#include "analyze/progress/progress_bridge.h"

#include <stdexcept>

namespace quillmark::analyze::progress {
namespace {

class ReporterProgress final : public plugins::PluginProgress {
public:
    explicit ReporterProgress(SharedProgress reporter) : m_reporter(std::move(reporter)) {}

    void file_started(std::string_view plugin_id, std::string_view display_path) override {
        std::filesystem::path file{std::string(display_path)};
        write_progress_snapshot(m_reporter, "analyzing", std::string(plugin_id), file);
        auto started = m_reporter->heartbeat_for(plugin_id, file);
        // Without its heartbeat the plug-in's task fails, and the run records that as a crash.
        if (!started.ok()) throw std::runtime_error(started.error().message());
    }
    void file_ended() override { m_reporter->pause_heartbeat(); }
    void file_processed() override { m_reporter->add_processed_file(); }

private:
    SharedProgress m_reporter;
};

} // namespace

std::shared_ptr<plugins::PluginProgress> plugin_progress(const SharedProgress& reporter) {
    if (!reporter) return nullptr;
    return std::make_shared<ReporterProgress>(reporter);
}

} // namespace quillmark::analyze::progress
