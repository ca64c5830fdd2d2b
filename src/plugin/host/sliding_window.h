// An event counter over a trailing time window: the path-escape breaker of every plug-in host
// and the run's crash-loop breaker.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace quillmark::plugin::host {

class SlidingWindow {
public:
    using Clock = std::chrono::steady_clock;

    // `limit` is the largest number of events within `window` that does not trip.
    SlidingWindow(Clock::duration window, std::size_t limit) : m_window(window), m_limit(limit) {}

    // Records an event now; true when more than `limit` events remain within the window.
    bool record() { return record_at(Clock::now()); }

    // As record(), at a given instant. Events at least `window` old are dropped; an event that
    // lies after `now` stays.
    bool record_at(Clock::time_point now);

    std::size_t size() const { return m_events.size(); }
    Clock::duration window() const { return m_window; }
    std::size_t limit() const { return m_limit; }

private:
    std::deque<Clock::time_point> m_events; // oldest first
    Clock::duration m_window;
    std::size_t m_limit;
};

} // namespace quillmark::plugin::host
