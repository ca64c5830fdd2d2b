// A write transaction for guidance changes made on a plain connection: begun immediately, rolled
// back unless committed, so a failure part-way leaves the index as it was.
#pragma once

#include <utility>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::guidance {

class GuidanceTransaction {
public:
    static Result<GuidanceTransaction> begin(Connection& conn) {
        // Inside a caller's transaction the statements simply join it.
        if (conn.in_transaction()) return GuidanceTransaction(conn, false);
        QM_TRY(conn.execute_batch("BEGIN IMMEDIATE"));
        return GuidanceTransaction(conn, true);
    }
    GuidanceTransaction(GuidanceTransaction&& other) noexcept
        : m_conn(other.m_conn), m_owned(std::exchange(other.m_owned, false)) {}
    GuidanceTransaction(const GuidanceTransaction&) = delete;
    GuidanceTransaction& operator=(GuidanceTransaction&&) = delete;
    ~GuidanceTransaction() {
        if (m_owned) (void)m_conn.execute_batch("ROLLBACK");
    }
    Result<void> commit() {
        if (!m_owned) return base::ok();
        QM_TRY(m_conn.execute_batch("COMMIT"));
        m_owned = false;
        return base::ok();
    }

private:
    GuidanceTransaction(Connection& conn, bool owned) : m_conn(conn), m_owned(owned) {}
    Connection& m_conn;
    bool m_owned;
};

} // namespace quillmark::storage::guidance
