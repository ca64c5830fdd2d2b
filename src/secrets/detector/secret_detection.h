// One hit of the secret detector and the scan of one text. A detection records where the secret
// is and its SHA-1, never the secret itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "secrets/detector/detector_kind.h"
#include "secrets/detector/secret_hash.h"
#include "secrets/detector/secret_patterns.h"
#include "secrets/detector/source_syntax.h"

namespace quillmark::secrets {

struct SecretDetection {
    std::string_view rule_id; // rule_id(kind)
    std::size_t start = 0;    // byte offset of the secret
    std::size_t len = 0;      // its length in bytes
    std::uint32_t line_number = 1; // 1 + line feeds before `start`, saturated
    SecretHash hashed_secret;
    DetectorKind kind = DetectorKind::AwsAccessKeyId;
    DetectorFamily family = DetectorFamily::Aws;

    bool operator==(const SecretDetection&) const = default;
};

// Every detection in `text` (raw bytes, UTF-8 or not), sorted by start, then by rule id as
// bytes. A failure of the expression engine (a match or resource limit) is an error: the text
// then counts as not scanned, never as clean.
base::Result<std::vector<SecretDetection>> scan_text_for_secrets(const SecretScanner& scanner, std::string_view text);
// The same with the caller's search state, which a worker keeps from one text to the next, and
// the syntax the entropy candidates' surroundings are read in.
base::Result<std::vector<SecretDetection>> scan_text_for_secrets(const SecretScanner& scanner, std::string_view text,
                                                                 MatchScratch& scratch,
                                                                 SourceSyntax syntax = SourceSyntax::Plain);

} // namespace quillmark::secrets
