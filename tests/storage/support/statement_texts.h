// The texts of the statements a connection starts while a log lives, for the tests that tell
// which queries a read ran.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::testing {

class StatementTexts {
public:
    explicit StatementTexts(Connection& conn) : m_conn(conn) {
        sqlite3_trace_v2(conn.raw(), SQLITE_TRACE_STMT, &StatementTexts::on_statement, this);
    }
    ~StatementTexts() { sqlite3_trace_v2(m_conn.raw(), 0, nullptr, nullptr); }
    StatementTexts(const StatementTexts&) = delete;
    StatementTexts& operator=(const StatementTexts&) = delete;

    // How many of the statements started so far hold `part`.
    int containing(std::string_view part) const {
        return static_cast<int>(std::count_if(m_texts.begin(), m_texts.end(),
                                              [&](const std::string& t) { return t.find(part) != std::string::npos; }));
    }

    // The statements started so far, in order.
    const std::vector<std::string>& texts() const { return m_texts; }

private:
    static int on_statement(unsigned, void* self, void* stmt, void*) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        if (sql != nullptr) static_cast<StatementTexts*>(self)->m_texts.emplace_back(sql);
        return 0;
    }

    Connection& m_conn;
    std::vector<std::string> m_texts;
};

// The search's two queries: the full-text query, and the read of the substring hits (by
// scanning every row, or of the rows the search index proposes).
inline constexpr std::string_view kFullTextQuery = "WHERE entity_fts MATCH ?1";
inline constexpr std::string_view kSubstringRead = "LIKE ?";
inline constexpr std::string_view kSubstringScan = "FROM entities WHERE (id LIKE";

} // namespace quillmark::storage::testing
