// The one queue the request loop waits on: read results from the stdin reader (bounded, so a
// fast peer cannot queue without limit while the loop is busy) and call outcomes from the
// workers (unbounded, so a worker never blocks on the loop).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/errors/result.h"
#include "mcp/session/stdio_reader.h"

namespace quillmark::mcp {

// What one spawned call hands back: the answer text, or the error that ends the session.
struct CallOutcome {
    std::uint64_t call = 0;
    base::Result<std::string> answer = std::string();
};

// Asks the loop to return as if input had ended, without waiting for the calls in flight.
struct StopSession {};

using SessionEvent = std::variant<ReadResult, CallOutcome, StopSession>;

class SessionEvents {
public:
    static constexpr std::size_t kReadCapacity = 64;

    explicit SessionEvents(std::size_t read_capacity = kReadCapacity) : m_read_capacity(read_capacity) {}

    // Waits while `read_capacity` read results are queued. False once closed.
    bool push_read(ReadResult result);
    // Never waits; dropped once closed.
    void push_outcome(CallOutcome outcome);
    void request_stop();

    // Waits for the next event, in arrival order.
    SessionEvent pop();

    // Wakes and refuses every later push.
    void close();

private:
    void push(SessionEvent event);

    const std::size_t m_read_capacity;
    std::mutex m_mutex;
    std::condition_variable m_not_empty;
    std::condition_variable m_read_room;
    std::deque<SessionEvent> m_events;
    std::size_t m_reads = 0;
    bool m_closed = false;
};

} // namespace quillmark::mcp
