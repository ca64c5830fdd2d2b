// The statement texts of the substring search, shared by its plain scan, the reads that check
// the index's candidates and the read that builds the index, so that all three test one thing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmark::storage::query {

// True for a row whose id, name, short name, summary text or (unless briefing-blocked)
// docstring holds parameter ?`param` as a LIKE pattern with ESCAPE '\'. Columns are prefixed
// with `qualifier` ("" or "e."). A properties text that is not JSON counts as having neither
// member, so it never fails the test.
std::string substring_predicate(std::string_view qualifier, int param);

// The docstring the test looks at: '' when absent, NULL when the row is briefing-blocked.
std::string searched_docstring(std::string_view qualifier);

// The rowids a read walks with json_each, in the order given, as a JSON array.
class RowidArray {
public:
    void add(std::int64_t rowid) {
        m_text += m_text.size() == 1 ? "" : ",";
        m_text += std::to_string(rowid);
    }
    bool empty() const { return m_text.size() == 1; }
    std::string text() const { return m_text + "]"; }

private:
    std::string m_text = "[";
};

} // namespace quillmark::storage::query
