// The sixteen checks behind `quillmark doctor --format json`: one record per surface of a run, in
// table order, and the remediation hints of what still needs attention. Nothing here fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/doctor/doctor_probes.h"
#include "agents/doctor/doctor_run.h"
#include "base/json/json.h"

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

// The sixteen checks of a run, in table order.
DoctorReport json_report(DoctorRun& run);
std::optional<std::string> doctor_remediation_hint(const DoctorCheck& check);
// {"ok", "checks", "next_actions"}, keys in that order.
base::OrderedJson report_json(const DoctorReport& report);

} // namespace quillmark::agents::doctor
