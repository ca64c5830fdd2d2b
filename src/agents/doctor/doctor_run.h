// One doctor run: the sixteen surfaces in table order, each inspected (and, with --fix,
// repaired and re-inspected) at most once, on first demand. Both reports are drawn from these
// findings, so the text and JSON forms can never judge a surface differently.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agents/doctor/doctor_probes.h"
#include "agents/registration/registered_programs.h"

namespace quillmark::agents::doctor {

// The table, in the order of the JSON form. A report asks for the surfaces in its own order; a
// surface is inspected when first asked for, so each report sees the repairs of the surfaces
// it listed before.
enum class Surface : std::size_t {
    Schema,
    Freshness,
    Plugins,
    SkillPack,
    Hook,
    Mcp,
    Instructions,
    Http,
    Brindlet,
    Llm,
    Sei,
    Taint,
    Hygiene,
    Bindings,
    Tracked,
    Gitignore,
};
inline constexpr std::size_t kSurfaceCount = static_cast<std::size_t>(Surface::Gitignore) + 1;

// A surface that install writes and --fix repairs.
struct AssetFinding {
    enum class Kind { Healthy, Unhealthy, Unparseable, Foreign };
    Kind kind = Kind::Healthy;
    CheckStatus status = CheckStatus::Ok; // the same in both reports
    std::string label;                    // the state's label; for Foreign the foreign-command text
    std::optional<RepairOutcome> repair;  // Unhealthy with --fix
    std::vector<std::filesystem::path> skipped_symlinks; // targets an unconverged repair left alone
    // The programs the surface registers that cannot be found, after any repair; reported
    // beside its state, each with its own status.
    std::vector<MissingProgram> missing_programs;
};

// The status lines of `hook session-start`.
struct SessionFinding {
    std::vector<std::string> lines;
};

// A surface only the JSON form shows, settled as it was inspected.
struct SettledFinding {
    CheckStatus status = CheckStatus::Ok;
    std::string message;
};

using Finding = std::variant<AssetFinding, SchemaProbe, LiveProviderReport, SessionFinding, SettledFinding>;

// The status lines of `hook session-start` for a root; the index probe behind them lives with
// the snapshot, which this library does not link.
using SessionLines = std::function<std::vector<std::string>(const std::filesystem::path&)>;

class DoctorRun {
public:
    DoctorRun(std::filesystem::path root, bool fix, SessionLines session_lines);

    const Finding& finding(Surface surface);
    bool fix() const { return m_fix; }

private:
    Finding inspect(Surface surface);

    std::filesystem::path m_root;
    bool m_fix;
    SessionLines m_session_lines;
    std::array<std::optional<Finding>, kSurfaceCount> m_findings;
};

// The id of a surface's check in the JSON form.
std::string_view surface_id(Surface surface);

// The wording of an asset surface: what is shared by the two reports, and where they differ.
struct AssetWording {
    std::string_view healthy;          // empty: the state's label
    std::string_view unparseable;      // the text form adds `by_hand`
    std::string_view by_hand;
    std::string_view subject_prefix;   // before the label in both forms
    std::string_view json_subject_suffix;
    std::string_view json_joint;
    std::string_view text_fixed;
    std::string_view json_fixed;
    std::string_view text_hint_problem; // under an unrepaired state
    std::string_view text_hint_warning;
    std::string_view text_hint_foreign;
};
const AssetWording& asset_wording(Surface surface);

// The line or message of an asset finding, as the text report (true) or the JSON form words it.
std::string asset_message(const AssetWording& wording, const AssetFinding& found, bool text);

// The text report's fix suggestion under an asset finding, if it has one.
std::optional<std::string_view> asset_text_hint(const AssetWording& wording, const AssetFinding& found);

// A registered program that cannot be found: a problem for this program's own entry, a warning
// for a sibling tool's (the agent runs on without it); its line, and what to do about it.
CheckStatus missing_program_status(const MissingProgram& missing);
std::string missing_program_message(const MissingProgram& missing);
std::string missing_program_fix(const MissingProgram& missing);

// The asset's status, made worse by the programs it registers that cannot be found.
CheckStatus asset_status_with_programs(const AssetFinding& found);

} // namespace quillmark::agents::doctor
