// The qualified-name segment of an entity id.
#include "mcp/tools/shared/entity_ids.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmark::mcp {
namespace {

// Just the first two colons separate; later ones belong to the name, so "core:file:src/a:b.py"
// gives "src/a:b.py". The leading segments may be empty, as in "::x", but an empty name, as in
// "a:b:", counts as none.
TEST(EntityIdQualname, TakesEverythingAfterTheSecondColon) {
    struct Case {
        const char* id;
        const char* qualname; // nullptr: none
    };
    const Case cases[] = {
        {"python:function:pkg.mod.f", "pkg.mod.f"},
        {"core:file:src/a:b.py", "src/a:b.py"},
        {"a:b:c:", "c:"},
        {"::x", "x"},
        {"a:b", nullptr},
        {"a:b:", nullptr},
        {"::", nullptr},
        {"plain", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        // Kept as a named view so that the pointer check below compares positions within one
        // buffer.
        const std::string_view id = c.id;
        const auto qualname = entity_id_qualname(id);
        if (c.qualname == nullptr) {
            EXPECT_FALSE(qualname.has_value()) << c.id;
            continue;
        }
        ASSERT_TRUE(qualname.has_value()) << c.id;
        EXPECT_EQ(*qualname, c.qualname);
        // A view into the id, not a copy.
        EXPECT_EQ(qualname->data() + qualname->size(), id.data() + id.size()) << c.id;
    }
}

} // namespace
} // namespace quillmark::mcp
