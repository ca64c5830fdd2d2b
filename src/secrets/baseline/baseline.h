// The secret baseline: the operator's record, in the store directory's secrets-baseline.yaml, of
// detections that are known and explained. Read once per scan, never written by the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "secrets/detector/detector_kind.h"
#include "secrets/detector/secret_hash.h"
#include "secrets/scan/scan_paths.h"

namespace quillmark::secrets {

inline constexpr std::string_view kBaselineFileName = "secrets-baseline.yaml";
inline constexpr std::string_view kBaselineVersion = "1.0";

struct BaselineEntry {
    DetectorKind kind = DetectorKind::AwsAccessKeyId;
    SecretHash hashed_secret;
    std::uint32_t line_number = 0;
    bool is_secret = true; // only `false` acknowledges a detection
    std::string justification;
};

struct SecretBaseline {
    std::string version{kBaselineVersion};
    // Keys as written in the file, ordered and compared by path components; a path given twice
    // keeps its first spelling and its last list.
    PathMap<std::vector<BaselineEntry>> results;
};

SecretBaseline empty_baseline();

// An entry without a justification: its results key and its line_number.
struct MissingJustification {
    std::filesystem::path file;
    std::uint32_t line = 0;
    bool operator==(const MissingJustification&) const = default;
};

struct BaselineError {
    enum class Kind { UnsupportedVersion, MissingJustifications, InvalidPath, InvalidHash, UnsupportedRuleType, Parse, Io };
    Kind kind = Kind::Parse;
    std::string text;             // the version, the reader's or the system's error text
    std::filesystem::path file;   // InvalidPath, InvalidHash, UnsupportedRuleType
    std::uint32_t line = 0;       // InvalidHash, UnsupportedRuleType
    std::string details;          // InvalidHash: the hash error; UnsupportedRuleType: the type
    std::vector<MissingJustification> entries; // MissingJustifications

    std::string message() const;
};

base::Error invalid_hash_error(const std::filesystem::path& file, std::uint32_t line, std::string details);
base::Error unsupported_type_error(const std::filesystem::path& file, std::uint32_t line, std::string rule_type);

// Reads YAML text and checks it in a fixed order: the YAML shape, the version, every path, every
// justification, then each entry's type and hash. The error is a BaselineError.
base::Result<SecretBaseline> parse_baseline(std::string_view text);

// A missing file is the empty baseline; any other read failure (a directory, text that is not
// UTF-8) is an Io BaselineError.
base::Result<SecretBaseline> read_baseline_file(const std::filesystem::path& path);

} // namespace quillmark::secrets
