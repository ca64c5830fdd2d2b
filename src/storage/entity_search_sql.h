// The statement texts of the substring search, shared by its plain scan, the reads that check
// the index's candidates and the read that builds the index, so that all three test one thing.
#pragma once

#include <string>
#include <string_view>

namespace quillmark::storage::query::search_sql {

// True for a row whose id, name, short name, summary text or (unless briefing-blocked)
// docstring holds parameter ?`param` as a LIKE pattern with ESCAPE '\'. Columns are prefixed
// with `qualifier` ("" or "e."). A properties text that is not JSON counts as having neither
// member, so it never fails the test.
std::string substring_predicate(std::string_view qualifier, int param);

// The docstring the test looks at: '' when absent, NULL when the row is briefing-blocked.
std::string searched_docstring(std::string_view qualifier);

} // namespace quillmark::storage::query::search_sql
