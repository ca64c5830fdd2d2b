// Writing the progress file: one compact JSON object per snapshot, written to a fixed
// temporary name beside it and renamed over it, so a reader sees a whole file or none.
#include "analyze/progress/progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "analyze/log_target.h"
#include "base/errors/os_error.h"
#include "base/files/fd.h"
#include "base/json/json.h"
#include "base/log/log.h"
#include "base/time/time.h"
#include "base/utf8/utf8.h"

namespace quillmark::analyze::progress {

namespace {

// An absent value becomes an explicit JSON null, so the key stays in the snapshot.
base::Json optional_text(const std::optional<std::string>& value) {
    if (!value) return nullptr;
    return *value;
}

void log_write_failure(const std::filesystem::path& path, const std::string& error) {
    base::log::debug(kTarget, "failed to write analyze progress snapshot (advisory; ignored)",
                     {{"error", error}, {"path", base::utf8::lossy(path.native())}});
}

// The whole text to `path`, created or truncated; the error names the failing call.
base::Result<void> write_whole(const std::filesystem::path& path, std::string_view text) {
    // O_TRUNC clears what an earlier interrupted write may have left under the same temporary
    // name; O_CLOEXEC keeps the descriptor out of programs the process starts.
    base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return base::os_error(errno);
    return base::write_all(fd.get(), text);
}

} // namespace

ProgressReporter::ProgressReporter(std::filesystem::path path, std::string run_id,
                                   std::chrono::milliseconds heartbeat_interval)
    : m_path(std::move(path)), m_run_id(std::move(run_id)), m_pid(static_cast<std::uint32_t>(::getpid())),
      m_heartbeat_interval(heartbeat_interval) {}

void ProgressReporter::write(std::string_view phase, const std::optional<std::string>& plugin,
                             const std::optional<std::string>& file, const std::optional<std::string>& event) {
    // Held from reading the clock and counters until the rename. Every writer uses the same
    // temporary name, so two at once would mix their text, and an older snapshot could replace a
    // newer one. The counters are atomics that change without this lock, so a snapshot shows their
    // values at the moment it is built.
    std::lock_guard lock(m_write_mutex);
    std::string text = progress_snapshot_json(phase, plugin, file, event, base::now_instant_text(), m_pid,
                                              processed_files(), m_run_id, total_files());
    write_snapshot_file(m_path, text);
}

SharedProgress make_progress_reporter(const std::optional<std::filesystem::path>& path, std::string_view run_id,
                                      std::chrono::milliseconds heartbeat_interval) {
    if (!path) return nullptr;
    return std::make_shared<ProgressReporter>(*path, std::string(run_id), heartbeat_interval);
}

void write_progress_snapshot(const SharedProgress& reporter, std::string_view phase,
                             const std::optional<std::string>& plugin, const std::optional<std::filesystem::path>& file) {
    if (!reporter) return;
    std::optional<std::string> file_text;
    // A native path may hold bytes that are not valid UTF-8, which JSON text cannot carry, so it
    // is converted first.
    if (file) file_text = base::utf8::lossy(file->native());
    reporter->write(phase, plugin, file_text);
}

void write_skip_progress_snapshot(const SharedProgress& reporter, std::string_view plugin,
                                  const std::filesystem::path& file) {
    if (!reporter) return;
    // The snapshot goes out before the count rises: with 4 files processed it still says 4, and
    // the fifth shows only in the next snapshot.
    reporter->write("analyzing", std::string(plugin), base::utf8::lossy(file.native()), std::string("skipped_unchanged"));
    reporter->add_processed_file();
}

std::string progress_snapshot_json(std::string_view phase, const std::optional<std::string>& plugin,
                                   const std::optional<std::string>& file, const std::optional<std::string>& event,
                                   std::string_view heartbeat_at, std::uint32_t pid, std::uint64_t processed,
                                   std::string_view run_id, std::uint64_t total) {
    base::Json snapshot = base::Json::object();
    snapshot["current_file"] = optional_text(file);
    snapshot["current_plugin"] = optional_text(plugin);
    // Unlike the file and plug-in, an absent event leaves its key out altogether, so the key's
    // presence marks a skip snapshot.
    if (event) snapshot["event"] = *event;
    snapshot["heartbeat_at"] = std::string(heartbeat_at);
    snapshot["phase"] = std::string(phase);
    snapshot["pid"] = pid;
    snapshot["processed_files"] = processed;
    snapshot["run_id"] = std::string(run_id);
    snapshot["total_files"] = total;
    return base::dump_compact(snapshot);
}

std::filesystem::path progress_temp_path(const std::filesystem::path& path) {
    std::filesystem::path temp = path;
    // Only the last extension is replaced: "progress.json" becomes "progress.json.tmp", and a name
    // without an extension gains the suffix. The directory stays the same, which keeps the later
    // rename within one directory.
    temp.replace_extension("json.tmp");
    return temp;
}

void write_snapshot_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::path temp = progress_temp_path(path);
    auto written = write_whole(temp, text);
    // Returning before the rename leaves the previous snapshot in place when the new text could
    // not be written in full. The log names the final path, not the temporary one.
    if (!written.ok()) return log_write_failure(path, written.error().message());
    // On POSIX the rename replaces an existing target in one step, so a reader opening the path
    // gets either the old snapshot or the new one.
    if (std::rename(temp.c_str(), path.c_str()) != 0) log_write_failure(path, base::os_error_text(errno));
}

} // namespace quillmark::analyze::progress
