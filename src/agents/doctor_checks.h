// The sixteen checks behind `quillmark doctor --format json`: one record per surface, in table
// order, each repairable surface repaired at most once with --fix and re-inspected, and the
// remediation hints of what still needs attention. Nothing here fails.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/doctor_probes.h"
#include "base/json.h"

namespace quillmark::agents::doctor {

// "ok", "warning", "problem", "fixed".
std::string_view status_text(CheckStatus status);

struct DoctorCheck {
    std::string message;
    std::string id;
    CheckStatus status = CheckStatus::Ok;
    bool fixed() const { return status == CheckStatus::Fixed; }
};

struct DoctorReport {
    std::vector<DoctorCheck> checks;
    std::vector<std::string> next_actions;
    bool ok = true;
};

// The status lines of `hook session-start` for a root; the index probe behind them lives with
// the snapshot, which this library does not link.
using SessionLines = std::function<std::vector<std::string>(const std::filesystem::path&)>;

DoctorReport run_doctor_checks(const std::filesystem::path& root, bool fix, const SessionLines& session_lines);
std::optional<std::string> doctor_remediation_hint(const DoctorCheck& check);
// {"ok", "checks", "next_actions"}, keys in that order.
base::OrderedJson report_json(const DoctorReport& report);

} // namespace quillmark::agents::doctor
