// The facet and signal members go into object results only, replacing what was there.
#include "mcp/tools/shared/paging/facet_keys.h"

#include <gtest/gtest.h>

#include <functional>

namespace quillmark::mcp::tools {
namespace {

using base::Json;

TEST(FacetKeys, SetOnObjectsOnly) {
    struct Case {
        const char* result;
        const char* expected_after_facet;
        const char* expected_after_signal;
    };
    // An existing value under the key gives way whatever its type: 1 under "facet" and null under
    // "signal" both become the member object. The other key stays as it was. Arrays, null, strings
    // and numbers come back unchanged instead of being turned into objects.
    const Case cases[] = {
        {"{}", R"({"facet":{"tier":"x"}})", R"({"signal":{"tier":"x"}})"},
        {R"({"entities":[],"facet":1})", R"({"entities":[],"facet":{"tier":"x"}})",
         R"({"entities":[],"facet":1,"signal":{"tier":"x"}})"},
        {R"({"signal":null})", R"({"facet":{"tier":"x"},"signal":null})", R"({"signal":{"tier":"x"}})"},
        {"[]", "[]", "[]"},
        {"null", "null", "null"},
        {R"("text")", R"("text")", R"("text")"},
        {"7", "7", "7"},
    };
    const Json member = {{"tier", "x"}};
    for (const auto& c : cases) {
        // Both inserts change their argument in place, so each works on its own parse; otherwise
        // the signal column would also show the facet member.
        Json with_facet = base::parse_json(c.result).value();
        insert_facet_key(with_facet, member);
        EXPECT_EQ(base::dump_compact(with_facet), c.expected_after_facet) << c.result;
        Json with_signal = base::parse_json(c.result).value();
        insert_signal_key(with_signal, member);
        EXPECT_EQ(base::dump_compact(with_signal), c.expected_after_signal) << c.result;
    }
}

} // namespace
} // namespace quillmark::mcp::tools
