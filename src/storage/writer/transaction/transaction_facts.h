// What the writer has learned about the index inside its open transaction, so that a batch does
// not look the same things up again: the source files known to be file entities, and the
// plug-ins known to have no tags. While the transaction is open only this connection can write,
// so the facts hold until it commits or rolls back (hooks on the connection forget them then),
// or until a savepoint is rolled back to.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::writer {

class TransactionFacts {
public:
    // The facts of `conn`; nothing is kept for a connection whose hooks are not installed.
    static TransactionFacts& of(Connection& conn) { return conn.memo<TransactionFacts>(); }

    // Installs the commit and rollback hooks that end what is known. Once per connection.
    static void install(Connection& conn);

    // True when `id` was found to be a file entity earlier in this transaction.
    bool is_file(const Connection& conn, std::string_view id);
    void note_file(const Connection& conn, std::string_view id);
    // An entity written again may change its kind.
    void forget_entity(std::string_view id);

    // True when no tag of `plugin_id` is stored; looked up once per transaction, and false
    // (unknown) outside one.
    Result<bool> plugin_has_no_tags(Connection& conn, std::string_view plugin_id);
    // Called before tags of `plugin_id` are written.
    void note_tags(std::string_view plugin_id);

    void forget_all();

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using Set = std::unordered_set<std::string, Hash, std::equal_to<>>;

    // Facts are used inside a transaction only; outside one they are gone.
    bool current(const Connection& conn);

    bool m_installed = false;
    Set m_files;
    std::unordered_map<std::string, bool, Hash, std::equal_to<>> m_tagless;
};

} // namespace quillmark::storage::writer
