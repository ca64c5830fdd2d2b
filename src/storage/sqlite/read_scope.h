// A read transaction for the length of one caller's reads, unless the connection already has one
// open: every statement inside then sees one snapshot (a count and the page it counts agree).
// The guard always ends what it began, committing, or rolling back when the commit fails.
#pragma once

#include <utility>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage {

class ReadScope {
public:
    static Result<ReadScope> open(Connection& conn);
    ReadScope(ReadScope&& other) noexcept : m_conn(std::exchange(other.m_conn, nullptr)) {}
    ReadScope& operator=(ReadScope&&) = delete;
    ReadScope(const ReadScope&) = delete;
    ~ReadScope();

private:
    explicit ReadScope(Connection* conn) : m_conn(conn) {}
    Connection* m_conn; // null: the caller's own transaction is in charge
};

} // namespace quillmark::storage
