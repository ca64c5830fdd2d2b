// The baseline file: its format, the order of its checks and their messages.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/ids/hash.h"
#include "secrets/baseline/baseline.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace quillmark::secrets {
namespace {

const std::string kHash = base::sha1_hex("AKIAIOSFODNN7EXAMPLE");

std::string entry(std::string_view extra, std::string_view hash = kHash, std::string_view type = "AWS Access Key") {
    return fmt::format("    - type: {}\n      hashed_secret: {}\n      line_number: 3\n{}", type, hash, extra);
}

std::string doc(std::string_view path, std::string_view entries) {
    return fmt::format("version: 1.0\nresults:\n  {}:\n{}", path, entries);
}

const std::string kJustified = "      justification: test fixture key\n";

std::string message_of(std::string_view text) {
    auto parsed = parse_baseline(text);
    if (parsed.ok()) return "ok";
    return parsed.error().message();
}

TEST(Baseline, ValidationMessagesInTheirOrder) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"only a version", "version: 1.0\n", "ok"},
        {"quoted version", "version: \"1.0\"\n", "ok"},
        {"integer version", "version: 1\n", "baseline version mismatch: expected 1.0, got 1"},
        {"other version", "version: \"1.00\"\n", "baseline version mismatch: expected 1.0, got 1.00"},
        {"absolute path", doc("/etc/passwd", entry(kJustified)),
         "baseline path must be repository-relative and stay within the project: /etc/passwd"},
        {"climbing path", doc("../outside.py", entry(kJustified)),
         "baseline path must be repository-relative and stay within the project: ../outside.py"},
        {"dot inside a path", doc("src/./app.py", entry(kJustified)), "ok"},
        {"blank justification before a bad hash",
         doc("a.py", entry("      justification: '   '\n") + entry(kJustified, "zz")),
         "baseline entries missing required field 'justification'"},
        {"path checks come before justifications",
         "version: 1.0\nresults:\n  ../x.py:\n" + entry(kJustified) + "  b.py:\n" + entry(""),
         "baseline path must be repository-relative and stay within the project: ../x.py"},
        {"type in the wrong case", doc("a.py", entry(kJustified, kHash, "aws access key")),
         "baseline entry has unsupported detector type at a.py:3: aws access key"},
        {"39 hex digits", doc("a.py", entry(kJustified, kHash.substr(1))),
         "baseline entry has invalid hashed_secret at a.py:3: expected 40 hex characters, got 39"},
        {"g at the sixth position", doc("a.py", entry(kJustified, kHash.substr(0, 5) + "g" + kHash.substr(6))),
         "baseline entry has invalid hashed_secret at a.py:3: invalid hex at byte 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message_of(c.text), c.message);
    }
}

TEST(Baseline, ParseErrorsAreTheReadersOwn) {
    const std::vector<std::string> refused = {
        "",                                                   // empty file
        "# only a comment\n",                                 // no document
        "~\n",                                                // null document: no version
        "- 1\n",                                              // not a mapping
        "version: 1.0\nversion: 1.0\n",                        // repeated key
        "version: 1.0\n---\nversion: 1.0\n",                  // two documents
        doc("a.py", entry(kJustified) + "      line_number: 4\n"), // repeated entry key
        "version: 1.0\nresults:\n  a.py:\n    - type: AWS Access Key\n      line_number: 1\n      justification: x\n",
        "version: 1.0\nresults:\n  a.py:\n    - type: AWS Access Key\n      hashed_secret: " + kHash +
            "\n      line_number: -1\n      justification: x\n",
        "version: 1.0\nresults:\n  a.py:\n    - type: AWS Access Key\n      hashed_secret: " + kHash +
            "\n      line_number: 4294967296\n      justification: x\n",
        doc("a.py", entry(kJustified + "      is_secret: maybe\n")),
    };
    for (const std::string& text : refused) {
        SCOPED_TRACE(text);
        auto parsed = parse_baseline(text);
        ASSERT_FALSE(parsed.ok());
        const auto* error = parsed.error().find<BaselineError>();
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind, BaselineError::Kind::Parse);
        EXPECT_TRUE(parsed.error().message().starts_with("baseline parse error: ")) << parsed.error().message();
    }
    EXPECT_NE(message_of("~\n").find("missing field `version`"), std::string::npos);
    auto no_hash = parse_baseline(refused[7]);
    EXPECT_NE(no_hash.error().message().find("missing field `hashed_secret`"), std::string::npos);
}

// What the baseline fuzz target once reported, refused as any malformed baseline is.
TEST(Baseline, FuzzFindingsAreRefusedCleanly) {
    const std::filesystem::path dir =
        std::filesystem::path(QUILLMARK_SOURCE_DIR) / "tests/fuzz/findings/secrets_baseline";
    std::size_t inputs = 0;
    for (const auto& input : std::filesystem::directory_iterator(dir)) {
        ++inputs;
        auto parsed = parse_baseline(quillmark::testing::read_file(input.path()));
        ASSERT_FALSE(parsed.ok()) << input.path();
        EXPECT_TRUE(parsed.error().message().starts_with("baseline parse error: ")) << parsed.error().message();
    }
    EXPECT_GT(inputs, 0u);
}

TEST(Baseline, LoadedFormKeepsPathsEntriesAndDefaults) {
    const std::string text = "version: 1.0\nnote: ignored\nresults:\n  src//app.py:\n" +
                             entry("      is_secret: false\n      justification: fake key\n      extra: 1\n") +
                             "  b.py:\n" + entry("      justification: \"real\"\n", "  " + kHash + "  ") +
                             "  src/app.py/:\n" + entry("      justification: later list\n");
    auto parsed = parse_baseline(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    ASSERT_EQ(parsed->results.size(), 2u);
    auto first = parsed->results.begin();
    EXPECT_EQ(first->first.native(), "b.py");
    EXPECT_TRUE(first->second.at(0).is_secret);
    EXPECT_EQ(first->second.at(0).hashed_secret.hex(), kHash);
    auto app = parsed->results.find(std::filesystem::path("src/app.py"));
    ASSERT_NE(app, parsed->results.end());
    EXPECT_EQ(app->first.native(), "src//app.py"); // the first spelling stays
    ASSERT_EQ(app->second.size(), 1u);
    EXPECT_EQ(app->second[0].justification, "later list"); // the later list wins
    EXPECT_EQ(app->second[0].kind, DetectorKind::AwsAccessKeyId);
    EXPECT_EQ(app->second[0].line_number, 3u);
}

TEST(Baseline, MissingJustificationsAreAllListed) {
    auto parsed = parse_baseline(doc("a.py", entry("") + entry("      justification: ~\n") + entry(kJustified)));
    ASSERT_FALSE(parsed.ok());
    const auto* error = parsed.error().find<BaselineError>();
    ASSERT_NE(error, nullptr);
    ASSERT_EQ(error->kind, BaselineError::Kind::MissingJustifications);
    ASSERT_EQ(error->entries.size(), 2u);
    EXPECT_EQ(error->entries[0].file, "a.py");
    EXPECT_EQ(error->entries[0].line, 3u);
}

TEST(Baseline, ReadingTheFile) {
    quillmark::testing::TempDir dir;
    auto missing = read_baseline_file(dir / "secrets-baseline.yaml");
    ASSERT_TRUE(missing.ok());
    EXPECT_TRUE(missing->results.empty());
    EXPECT_EQ(missing->version, "1.0");

    std::filesystem::create_directory(dir / "a-directory");
    auto directory = read_baseline_file(dir / "a-directory");
    ASSERT_FALSE(directory.ok());
    EXPECT_EQ(directory.error().message(), "baseline I/O error: Is a directory (os error 21)");

    quillmark::testing::write_file(dir / "latin1.yaml", "version: \"1.0\xe9\"\n");
    EXPECT_EQ(read_baseline_file(dir / "latin1.yaml").error().message(),
              "baseline I/O error: stream did not contain valid UTF-8");

    quillmark::testing::write_file(dir / "ok.yaml", "version: 1.0\n");
    EXPECT_TRUE(read_baseline_file(dir / "ok.yaml").ok());
}

} // namespace
} // namespace quillmark::secrets
