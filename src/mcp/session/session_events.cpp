/*
 * A mutex-guarded queue joins the stdin reader and the pool workers to the request loop. Read
 * results take a slot that popping frees, while other events enter without a limit. Closing turns
 * later pushes away but keeps what is already queued.
 */
#include "mcp/session/session_events.h"

namespace quillmark::mcp {

bool SessionEvents::push_read(ReadResult result) {
    std::unique_lock lock(m_mutex);
    // With the default capacity of 64, the 65th queued result waits here until pop frees a slot or
    // close ends the wait.
    m_read_room.wait(lock, [&] { return m_closed || m_reads < m_read_capacity; });
    if (m_closed) return false;
    ++m_reads;
    m_events.emplace_back(std::move(result));
    lock.unlock();
    m_not_empty.notify_one();
    return true;
}

void SessionEvents::push(SessionEvent event) {
    std::unique_lock lock(m_mutex);
    if (m_closed) return;
    m_events.push_back(std::move(event));
    lock.unlock();
    m_not_empty.notify_one();
}

void SessionEvents::push_outcome(CallOutcome outcome) { push(std::move(outcome)); }

void SessionEvents::request_stop() { push(StopSession{}); }

SessionEvent SessionEvents::pop() {
    std::unique_lock lock(m_mutex);
    m_not_empty.wait(lock, [&] { return !m_events.empty(); });
    SessionEvent event = std::move(m_events.front());
    m_events.pop_front();
    if (std::holds_alternative<ReadResult>(event)) {
        --m_reads;
        lock.unlock();
        m_read_room.notify_one();
    }
    return event;
}

void SessionEvents::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_read_room.notify_all();
}

} // namespace quillmark::mcp
