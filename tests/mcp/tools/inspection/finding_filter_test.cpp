// The finding filter: closed sets matched without regard to ASCII case, echoed canonical, and the
// refusals in reading order.
#include "mcp/tools/inspection/finding_filter.h"

#include <gtest/gtest.h>

namespace quillmark::mcp::tools::inspection {
namespace {

// Runs the parser alone, without an index or a dispatcher.
TEST(ParseFindingFilter, CanonicalValuesAndRefusalsInOrder) {
    struct Case {
        const char* arguments;
        const char* result; // the echoed filter, or the refusal
    };
    // A missing filter equals an empty one, but an explicit null is refused; within the filter,
    // null means unset and an unknown key is ignored. Values are not trimmed, so " WARN" fails.
    // With several bad values one is reported: kind ahead of status, and severity ahead of status.
    const Case cases[] = {
        {"{}", R"({"kind":null,"severity":null,"status":null})"},
        {R"({"filter":{}})", R"({"kind":null,"severity":null,"status":null})"},
        {R"({"filter":{"kind":"DEFECT","severity":"warn","status":"Open"}})",
         R"({"kind":"defect","severity":"WARN","status":"open"})"},
        {R"({"filter":{"severity":"warn"}})", R"({"kind":null,"severity":"WARN","status":null})"},
        {R"({"filter":{"kind":null,"status":"promoted_TO_issue","other":5}})",
         R"({"kind":null,"severity":null,"status":"promoted_to_issue"})"},
        {R"({"filter":null})", "filter must be an object"},
        {R"({"filter":"defect"})", "filter must be an object"},
        {R"({"filter":[]})", "filter must be an object"},
        {R"({"filter":{"kind":3}})", "filter.kind must be a string"},
        {R"({"filter":{"kind":"warning","status":"closed"}})",
         R"(filter.kind must be one of defect | fact | classification | metric | suggestion (got "warning"))"},
        {R"({"filter":{"status":"closed"}})",
         R"(filter.status must be one of open | acknowledged | suppressed | promoted_to_issue (got "closed"))"},
        {R"({"filter":{"severity":" WARN"}})",
         R"(filter.severity must be one of INFO | WARN | ERROR | CRITICAL | NONE (got " WARN"))"},
        {R"({"filter":{"severity":false,"status":3}})", "filter.severity must be a string"},
        // Only ASCII letters fold: the Kelvin sign is not a k.
        {R"({"filter":{"kind":"fact\u212a"}})",
         "filter.kind must be one of defect | fact | classification | metric | suggestion (got \"fact\u212a\")"},
    };
    for (const auto& c : cases) {
        // The arguments are written as JSON text, so value() here relies on each row being valid
        // JSON.
        auto parsed = parse_finding_filter(base::parse_json(c.arguments).value());
        // An accepted filter is echoed with all three keys, null where unset; a refusal yields its
        // message. One expected string can therefore cover both outcomes.
        const std::string got =
            parsed.ok() ? base::dump_compact(finding_filter_json(parsed.value())) : parsed.error().message();
        EXPECT_EQ(got, c.result) << c.arguments;
    }
}

} // namespace
} // namespace quillmark::mcp::tools::inspection
