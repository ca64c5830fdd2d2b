// The detector's algorithm written out plainly, every expression searched over the whole text
// and line numbers counted per detection; the tests hold the optimised scan against it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "secrets/detector/secret_detection.h"

namespace quillmark::secrets::testing {

std::vector<SecretDetection> reference_scan(const SecretScanner& scanner, std::string_view text,
                                            SourceSyntax syntax = SourceSyntax::Plain);

// "\xHH", "\n", "\r", "\t" and "\\" replaced by their bytes.
std::string unescape(std::string_view text);

// The scanner of the test binary, built once.
const SecretScanner& shared_scanner();

// scan_text_for_secrets with the shared scanner; a failure fails the test and finds nothing.
std::vector<SecretDetection> scan(std::string_view text, SourceSyntax syntax = SourceSyntax::Plain);

// One row of a table of texts and the rule ids their scan reports, in order.
struct ScanCase {
    std::string what;
    std::string text;
    std::vector<std::string> rules;
    SourceSyntax syntax = SourceSyntax::Plain;
};

// Each text reports exactly its rule ids, and the optimised scan agrees with the plain one.
void expect_scans(const std::vector<ScanCase>& cases);

} // namespace quillmark::secrets::testing
