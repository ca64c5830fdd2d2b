// The baseline's refusals and their fixed messages.
#include "secrets/baseline/baseline.h"

#include <fmt/format.h>

namespace quillmark::secrets {

// Builds the empty baseline and the typed errors for a bad hash or detector type, and words each
// kind of BaselineError. message() prints just the fields that belong to the kind, so code that
// sets a kind must also fill the fields its case reads.
SecretBaseline empty_baseline() { return SecretBaseline{}; }

std::string BaselineError::message() const {
    switch (kind) {
    case Kind::UnsupportedVersion: return fmt::format("baseline version mismatch: expected 1.0, got {}", text);
    // The text leaves the entries out; a caller that needs files and lines reads `entries`, as
    // load_secret_baseline does.
    case Kind::MissingJustifications: return "baseline entries missing required field 'justification'";
    case Kind::InvalidPath:
        return fmt::format("baseline path must be repository-relative and stay within the project: {}",
                           path_text(file));
    case Kind::InvalidHash:
        // The place printed is the results key and the entry's own line_number, not a position in
        // the YAML file.
        return fmt::format("baseline entry has invalid hashed_secret at {}:{}: {}", path_text(file), line, details);
    case Kind::UnsupportedRuleType:
        return fmt::format("baseline entry has unsupported detector type at {}:{}: {}", path_text(file), line, details);
    case Kind::Parse: return fmt::format("baseline parse error: {}", text);
    case Kind::Io: return fmt::format("baseline I/O error: {}", text);
    }
    return {};
}

base::Error invalid_hash_error(const std::filesystem::path& file, std::uint32_t line, std::string details) {
    BaselineError error;
    error.kind = BaselineError::Kind::InvalidHash;
    error.file = file;
    error.line = line;
    error.details = std::move(details);
    return base::Error::typed(std::move(error));
}

base::Error unsupported_type_error(const std::filesystem::path& file, std::uint32_t line, std::string rule_type) {
    BaselineError error;
    error.kind = BaselineError::Kind::UnsupportedRuleType;
    error.file = file;
    error.line = line;
    error.details = std::move(rule_type);
    return base::Error::typed(std::move(error));
}

} // namespace quillmark::secrets
