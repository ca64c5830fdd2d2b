// The writer's facts of one transaction and the hooks that forget them when it ends.
#include "storage/writer/transaction/transaction_facts.h"

#include <sqlite3.h>

namespace quillmark::storage::writer {

namespace {

// A commit hook that returned non-zero would turn the commit into a rollback.
int forget_on_commit(void* facts) {
    // A commit that fails after this hook has run may leave the transaction open with its facts
    // gone; that costs repeated lookups, not a wrong answer.
    static_cast<TransactionFacts*>(facts)->forget_all();
    return 0;
}

void forget_on_rollback(void* facts) { static_cast<TransactionFacts*>(facts)->forget_all(); }

constexpr std::string_view kNoTagsOfPlugin = "SELECT NOT EXISTS (SELECT 1 FROM entity_tags WHERE plugin_id = ?1)";

} // namespace

void TransactionFacts::install(Connection& conn) {
    TransactionFacts& facts = of(conn);
    facts.forget_all();
    // Both hooks keep this address, so the facts object must stay in place as long as they are
    // registered.
    sqlite3_commit_hook(conn.raw(), forget_on_commit, &facts);
    sqlite3_rollback_hook(conn.raw(), forget_on_rollback, &facts);
    facts.m_installed = true;
}

bool TransactionFacts::current(const Connection& conn) {
    // Without the hooks nothing would clear the facts at COMMIT, so a connection lacking them gets
    // false even inside a transaction, and note_file then stores nothing.
    if (conn.in_transaction()) return m_installed;
    if (!m_files.empty() || !m_tagless.empty()) forget_all();
    return false;
}

bool TransactionFacts::is_file(const Connection& conn, std::string_view id) {
    return current(conn) && m_files.find(id) != m_files.end();
}

void TransactionFacts::note_file(const Connection& conn, std::string_view id) {
    if (current(conn)) m_files.emplace(id);
}

void TransactionFacts::forget_entity(std::string_view id) {
    if (auto it = m_files.find(id); it != m_files.end()) m_files.erase(it);
}

Result<bool> TransactionFacts::plugin_has_no_tags(Connection& conn, std::string_view plugin_id) {
    if (!current(conn)) return false;
    if (auto it = m_tagless.find(plugin_id); it != m_tagless.end()) return it->second;
    auto stmt = QM_TRY(conn.prepare_cached(kNoTagsOfPlugin));
    QM_TRY(stmt->bind_text(1, plugin_id));
    const bool none = QM_TRY(stmt->step()) && QM_TRY(stmt->column_int64(0)) != 0;
    // Either answer is kept. A stored true stays right because note_tags turns it false before
    // tags of the plug-in are written.
    m_tagless.emplace(std::string(plugin_id), none);
    return none;
}

void TransactionFacts::note_tags(std::string_view plugin_id) {
    // With no entry there is nothing to change: the next plugin_has_no_tags queries the table, and
    // sees rows this transaction has already written.
    if (auto it = m_tagless.find(plugin_id); it != m_tagless.end()) it->second = false;
}

void TransactionFacts::forget_all() {
    m_files.clear();
    m_tagless.clear();
}

} // namespace quillmark::storage::writer
