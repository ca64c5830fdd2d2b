// Opening the writer's batch transaction with "BEGIN IMMEDIATE", retried with a doubling pause
// while another writer holds the database's write lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::retry {

struct RetryPolicy {
    std::chrono::milliseconds initial_delay{20};
    std::chrono::milliseconds max_delay{200};
    std::uint32_t max_attempts = 5; // 0 counts as 1
};

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Runs "BEGIN IMMEDIATE"; a busy or locked failure is tried again after the current pause
// (doubled after each, capped at max_delay) until max_attempts have failed. Every other failure
// is returned at once.
Result<void> begin_immediate(Connection& conn, const RetryPolicy& policy);
// As above, pausing through `sleep` (tests record the pauses instead of taking them).
Result<void> begin_immediate(Connection& conn, const RetryPolicy& policy, const Sleeper& sleep);

} // namespace quillmark::storage::retry
