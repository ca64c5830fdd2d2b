// `quillmark doctor`: the target checked, one run of the doctor, and the form asked for printed.
#include "cli/doctor/doctor_command.h"

#include <sys/stat.h>

#include <system_error>

#include <fmt/format.h>

#include "agents/doctor/doctor_checks.h"
#include "agents/doctor/doctor_run.h"
#include "agents/doctor/doctor_text.h"
#include "base/errors/os_error.h"
#include "base/json/json.h"
#include "base/text/path_display.h"
#include "cli/hook/hook_command.h"
#include "cli/report/stdout_text.h"

namespace quillmark::cli::doctor {
namespace fs = std::filesystem;
using namespace agents::doctor;

// Resolves the target to a canonical path, makes one DoctorRun for it and prints that run as JSON
// or as text. The returned bool is the verdict of the report; an Error means the target could not
// be resolved.
base::Result<bool> run_doctor(const fs::path& path, bool fix, OutputFormat format) {
    struct stat st {};
    // Comes before canonical so that a missing target gets a message saying what to do, not a bare
    // system error.
    if (::stat(path.c_str(), &st) != 0)
        return base::Error(fmt::format("target directory does not exist: {}. Create it first or pass a valid --path.",
                                       base::display_path(path)));
    std::error_code ec;
    fs::path root = fs::canonical(path, ec);
    if (ec)
        return base::os_error(ec.value()).context(fmt::format("cannot canonicalise --path {}", base::display_path(path)));
    DoctorRun run(root, fix, hook::session_lines_caught);
    if (format == OutputFormat::Json) {
        auto report = json_report(run);
        write_stdout(base::dump_pretty(report_json(report)) + "\n");
        return report.ok;
    }
    auto report = text_report(run);
    write_stdout(report.text);
    // The text report carries a count of problems where the JSON one has a flag, so zero is turned
    // into the same true.
    return report.problems == 0;
}

} // namespace quillmark::cli::doctor
