// The detector against its fixture cases: per kind, texts that must and must not be reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "secrets/detector/secret_detection.h"
#include "secrets/support/reference_scan.h"
#include "test_paths.h"

namespace quillmark::secrets {
namespace {

using testing::reference_scan;
using testing::shared_scanner;
using testing::unescape;

struct Case {
    std::string file;
    int line = 0;
    bool positive = false;
    SourceSyntax syntax = SourceSyntax::Plain;
    std::string text;
    std::string secret;
};

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    return fields;
}

std::vector<Case> cases_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<Case> out;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        auto fields = split_tabs(line);
        Case c;
        c.file = file.filename().string();
        c.line = number;
        // "+" or "-", followed by "py" when the text is read as Python source.
        c.positive = fields.at(0).starts_with("+");
        if (fields[0].ends_with("py")) c.syntax = SourceSyntax::Python;
        c.text = unescape(fields.at(1));
        if (fields.size() > 2) c.secret = unescape(fields[2]);
        out.push_back(std::move(c));
    }
    return out;
}

TEST(DetectorCases, EveryKindFindsItsTruePositivesAndNoneOfItsFalseOnes) {
    const auto dir = std::filesystem::path(QUILLMARK_FIXTURES_DIR) / "secrets" / "detectors";
    std::size_t kinds_seen = 0;
    for (std::size_t k = 0; k < kDetectorKindCount; ++k) {
        auto kind = static_cast<DetectorKind>(k);
        auto file = dir / (std::string(rule_id(kind)) + ".cases");
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        auto cases = cases_of(file);
        ASSERT_FALSE(cases.empty()) << file;
        bool positive_seen = false, negative_seen = false;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.file + ":" + std::to_string(c.line));
            MatchScratch scratch;
            auto found = scan_text_for_secrets(shared_scanner(), c.text, scratch, c.syntax);
            ASSERT_TRUE(found.ok()) << found.error().joined();
            EXPECT_EQ(*found, reference_scan(shared_scanner(), c.text, c.syntax));
            const SecretDetection* hit = nullptr;
            for (const auto& d : *found)
                if (d.kind == kind) hit = &d;
            if (!c.positive) {
                negative_seen = true;
                EXPECT_EQ(hit, nullptr) << "reported at byte " << (hit ? hit->start : 0);
                continue;
            }
            positive_seen = true;
            ASSERT_NE(hit, nullptr);
            if (c.secret.empty()) continue;
            EXPECT_EQ(c.text.substr(hit->start, hit->len), c.secret);
            EXPECT_EQ(hit->hashed_secret, SecretHash::of(c.secret));
        }
        EXPECT_TRUE(positive_seen && negative_seen) << file << " needs both kinds of case";
        ++kinds_seen;
    }
    EXPECT_EQ(kinds_seen, kDetectorKindCount);
}

} // namespace
} // namespace quillmark::secrets
