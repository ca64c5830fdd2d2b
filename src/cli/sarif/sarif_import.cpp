/*
 * Turns a SARIF log on disk into one batch of findings and posts it to Brindlet. Control runs
 * straight down: resolve the project root, build the client from that root's configuration, read
 * and convert the log, post the body, then report the counts. Each step returns early on failure,
 * so nothing is sent unless the whole log was read and parsed. The converted batch is the only
 * state passed from reading to posting.
 */
#include "cli/sarif/sarif_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "analyze/run/tracker_exchange.h"
#include "base/files/fd.h"
#include "base/log/log.h"
#include "base/utf8/utf8.h"
#include "cli/report/stdout_text.h"
#include "federation/brindlet/brindlet_client.h"
#include "federation/brindlet_from_config.h"
#include "federation/brindlet/posting_thread.h"

namespace quillmark::cli::sarif {
namespace {

constexpr const char* kTarget = "quillmark::sarif";

// Pairs the system's message with its number: on Linux, code 2 gives "No such file or directory
// (os error 2)".
std::string read_error_text(int code) { return std::system_category().message(code) + fmt::format(" (os error {})", code); }

// Returns the whole file as valid UTF-8 text, or an error whose context names the file, whichever
// check failed.
base::Result<std::string> read_sarif_file(const std::filesystem::path& file) {
    const std::string label = file.string();
    const auto failed = [&label](std::string cause) {
        return base::Error(std::move(cause)).context(fmt::format("failed to read SARIF file: {}", label));
    };
    base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return failed(read_error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failed(read_error_text(errno));
    // Opening a directory read-only succeeds, so that case is turned into an error by hand.
    if (S_ISDIR(st.st_mode)) return failed(read_error_text(EISDIR));
    // Checked before the reserve below, so an oversized file costs no memory. A file of exactly
    // 268435456 bytes still passes.
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxSarifBytes)
        return failed(fmt::format("file is larger than {} bytes", kMaxSarifBytes));
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size) + 1);
    int error = 0;
    // A file that grows while it is read is held to the same limit.
    if (!base::read_fd(fd.get(), text, error, kMaxSarifBytes))
        return failed(error == EFBIG ? fmt::format("file is larger than {} bytes", kMaxSarifBytes)
                                     : read_error_text(error));
    if (!base::utf8::is_valid(text)) return failed("stream did not contain valid UTF-8");
    // A byte order mark is itself valid UTF-8 and so passes the check above; its three bytes are
    // dropped only at the start.
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    return text;
}

} // namespace

// `path` selects the project root and its configuration; a relative `file` is opened against the
// working directory, not against `path`.
base::Result<void> run_sarif_import(const std::filesystem::path& file, const std::optional<std::string>& scan_source,
                                    const std::filesystem::path& path) {
    std::error_code ec;
    // The path must exist, and sarif_batch relies on a canonical root when it makes finding paths
    // relative.
    auto root = std::filesystem::canonical(path, ec);
    if (ec)
        return base::Error(read_error_text(ec.value())).context(fmt::format("cannot canonicalise path {}", path.string()));
    auto settings = analyze::run::load_emission_config(root, std::nullopt).integrations.brindlet;
    auto built = federation::brindlet_client_from_config(settings, root);
    if (!built.ok()) return std::move(built).take_error().context("build Brindlet HTTP client");
    std::shared_ptr<federation::brindlet::BrindletClient> client = std::move(built).value();
    // A successful build can still hold a null client, which means disabled; this ends the import
    // before the log is opened.
    if (!client) return base::Error("Brindlet integration is disabled in quillmark.yaml");

    const std::string label = file.string();
    SarifBatch batch;
    {
        std::string text = QM_TRY(read_sarif_file(file));
        batch = QM_TRY(sarif_batch(text, scan_source, root, label));
    }
    base::log::info(kTarget, "parsed SARIF findings",
                    {{"file", label},
                     {"scan_source", batch.scan_source},
                     {"findings_count", std::to_string(batch.findings)}});

    // The text is gone by now: what the import holds while it posts is the batch alone.
    auto answer = federation::brindlet::on_posting_thread<federation::brindlet::ScanResultsResponse>(
        "SARIF post",
        [client = std::move(client), body = std::move(batch.body)]() -> base::Result<federation::brindlet::ScanResultsResponse> {
            // Only the body was moved into this closure; the batch's scan_source stays behind for
            // the log entry after the post.
            auto posted = client->post_serialized_scan_results(body);
            if (!posted.ok())
                return base::Error(fmt::format("post findings to Brindlet failed: {}", posted.error().message()));
            return posted;
        });
    if (!answer.ok()) return std::move(answer).take_error();
    const federation::brindlet::ScanResultsResponse& response = *answer;
    base::log::info(kTarget, "successfully imported SARIF findings to Brindlet",
                    {{"scan_source", batch.scan_source},
                     {"created", std::to_string(response.findings_created)},
                     {"updated", std::to_string(response.findings_updated)},
                     {"warnings", std::to_string(response.warnings.size())}});
    // Intake warnings are logged without changing the result, so the import still succeeds.
    for (const auto& warning : response.warnings)
        base::log::warn(kTarget, "Brindlet intake warning", {{"warning", warning}});
    write_stdout(fmt::format("Import complete: {} created, {} updated\n", response.findings_created,
                             response.findings_updated));
    return base::ok();
}

} // namespace quillmark::cli::sarif
