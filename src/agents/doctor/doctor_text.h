// The text form of a doctor run: a shorter walk than the JSON form's (assets, then the index,
// the LLM posture and the session-start lines), a fix suggestion under each unresolved line and
// a one-line summary.
#pragma once

#include <string>

#include "agents/doctor/doctor_run.h"

namespace quillmark::agents::doctor {

struct TextReport {
    std::string text;
    int problems = 0;
    int warnings = 0;
};

// Asks the run for the surfaces in the text form's order and words what it found.
TextReport text_report(DoctorRun& run);

} // namespace quillmark::agents::doctor
