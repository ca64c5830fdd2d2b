// Finding reads for emission and for the files carrying secret findings.
#include <gtest/gtest.h>

#include "storage/query/findings/findings_query.h"
#include "storage/support/query_fixture.h"

namespace quillmark::storage::query {
namespace {

using namespace storage::testing;

// Keeps the order of the rows, so comparing the ids also checks how the query sorts them.
std::vector<std::string> finding_ids(const std::vector<EmissionFinding>& findings) {
    std::vector<std::string> out;
    for (const auto& f : findings) out.push_back(f.id);
    return out;
}

TEST(FindingsQueryTest, ARunsFindingsWithoutBlockedEntities) {
    QueryIndex index;
    // "bare" has no path or lines, which leaves the source fields of its finding empty; "blocked"
    // carries the property that keeps its findings out of the result.
    index.entities({{.id = "e", .path = "/p/a.py", .line_start = 3, .line_end = 7},
                    {.id = "blocked", .properties = R"({"briefing_blocked":"secret_present"})"},
                    {.id = "bare"}});
    index.run("r1").run("r2");
    // f2 goes in before f1 but is expected after it, so insertion order does not decide. Its
    // suppressed status does not exclude it either.
    index.finding({.id = "f2", .run_id = "r1", .entity_id = "e", .confidence = 1.0, .status = "suppressed"});
    index.finding({.id = "f1", .run_id = "r1", .entity_id = "bare"});
    index.finding({.id = "f3", .run_id = "r1", .entity_id = "blocked"});
    index.finding({.id = "f4", .run_id = "r2", .entity_id = "e"});
    index.sql("UPDATE findings SET confidence = 1 WHERE id = 'f2'"); // an integer stored in the REAL column
    const auto found = QM_ASSERT_OK(findings_of_run_for_emission(index.conn(), "r1"));
    // f3 is missing because its entity is blocked, and f4 because it belongs to r2.
    ASSERT_EQ(finding_ids(found), (std::vector<std::string>{"f1", "f2"}));
    EXPECT_FALSE(found[0].confidence);
    EXPECT_FALSE(found[0].source_file_path);
    EXPECT_FALSE(found[0].source_line_start);
    EXPECT_EQ(found[1].confidence, 1.0);
    EXPECT_EQ(found[1].source_file_path, "/p/a.py");
    EXPECT_EQ(found[1].source_line_end, 7);
    EXPECT_EQ(found[1].related_entities, "[]");
    EXPECT_EQ(found[1].severity, "WARN");
    // A run id that does not exist gives an empty list, not an error.
    EXPECT_TRUE(QM_ASSERT_OK(findings_of_run_for_emission(index.conn(), "unknown")).empty());
}

TEST(FindingsQueryTest, OneEntityPerFileWithASecretFinding) {
    QueryIndex index;
    index.entities({{.id = "b", .path = "/p/s.py"}, {.id = "a", .path = "/p/s.py"}, {.id = "c", .path = "/p/t.py"},
                    {.id = "nopath"}, {.id = "d", .path = "/p/u.py"}});
    index.run("r1").run("r2");
    // Entities with paths are already present here; without a finding none of them yields an
    // entry.
    EXPECT_TRUE(QM_ASSERT_OK(finding_paths_for_rules(index.conn())).empty());
    // Findings 1 and 2 lie on two entities of the same file, in different runs and with different
    // statuses. The file still gets one entry, and it names "a", the smaller id, although the
    // finding on "b" was inserted first.
    index.finding({.id = "1", .run_id = "r1", .entity_id = "b", .rule_id = "QKRN-SEC-SECRET-DETECTED"});
    index.finding({.id = "2", .run_id = "r2", .entity_id = "a", .rule_id = "QKRN-INFRA-SECRET-BASELINE-MATCH",
                   .status = "acknowledged"});
    index.finding({.id = "3", .run_id = "r1", .entity_id = "c",
                   .rule_id = "QKRN-INFRA-SECRET-BASELINE-NO-JUSTIFICATION"});
    // An entity without a path has no file to report, so this finding adds no entry even though
    // its rule matched for /p/s.py.
    index.finding({.id = "4", .run_id = "r1", .entity_id = "nopath", .rule_id = "QKRN-SEC-SECRET-DETECTED"});
    index.finding({.id = "5", .run_id = "r1", .entity_id = "d", .rule_id = "QKRN-OTHER"});
    index.finding({.id = "6", .run_id = "r1", .entity_id = "d", .rule_id = "QKRN-SEC-UNREDACTED-SECRETS-ALLOWED"});
    // The map is keyed by file path with an entity id as value, so comparing whole maps also rules
    // out extra files.
    EXPECT_EQ(QM_ASSERT_OK(finding_paths_for_rules(index.conn())),
              (std::unordered_map<std::string, std::string>{{"/p/s.py", "a"}, {"/p/t.py", "c"}, {"/p/u.py", "d"}}));
}

} // namespace
} // namespace quillmark::storage::query
