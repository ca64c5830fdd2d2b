// The options of one `quillmark analyze` run as the run reads them, and what the run hands back
// to the command line: its exit status and the text for standard output.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "secrets/scan/override_mode.h"

namespace quillmark::analyze::run {

struct AnalyzeOptions {
    std::filesystem::path path = ".";
    std::optional<std::filesystem::path> config;
    quillmark::secrets::SecretOverrideMode override_mode = quillmark::secrets::SecretOverrideMode::Disallowed;
    std::optional<std::string> run_id;
    std::optional<std::string> resume;
    bool prune_unseen = false;
    std::optional<std::filesystem::path> progress_file;
    bool no_sei = false;
    bool no_incremental = false;
    std::optional<std::string> vosel_url;
    bool json = false;
    bool operator==(const AnalyzeOptions&) const = default;
};

// A run that returns (rather than failing with an error chain): 0 with its report, or 78 when
// the secret override was refused after the scan (the refusal is already on standard error).
// The report comes in two parts so that, with --json, standard output can carry the JSON
// document alone and the human line can go to standard error.
struct AnalyzeOutcome {
    int exit_status = 0;
    std::string summary; // the completion line, ending in a line feed
    std::string json;    // with --json, the structured block, ending in a line feed
};

} // namespace quillmark::analyze::run
