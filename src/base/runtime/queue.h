// A bounded blocking queue shared by any number of producer and consumer threads, with close():
// once closed, pushes fail and pops drain what is left, then report the end.
//
// A producer that finds the queue full sleeps until consumers have drained it to half its
// capacity (or it is closed), not merely until there is room again. Consumers must therefore
// keep popping while items are left, or close the queue; one that pops a few items and then
// waits for a blocked producer would wait for ever.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace quillmark::base {

enum class TryPush { Pushed, Full, Closed };

template <class T>
class BoundedQueue {
public:
    // A capacity of 0 is taken as 1: every queue can hold one item.
    explicit BoundedQueue(std::size_t capacity) : m_capacity(capacity == 0 ? 1 : capacity) {}
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // When the queue is full, waits until it has drained to half (see above). False when closed;
    // the item is then left with the caller.
    bool push(T&& item) {
        std::unique_lock lock(m_mutex);
        if (!m_closed && m_items.size() >= m_capacity) {
            ++m_full_waiters;
            m_not_full.wait(lock, [&] { return m_closed || m_items.size() < m_capacity; });
            --m_full_waiters;
        }
        if (m_closed) return false;
        m_items.push_back(std::move(item));
        lock.unlock();
        m_not_empty.notify_one();
        return true;
    }
    bool push(const T& item) { return push(T(item)); }

    // Never waits; the item is moved from only when Pushed.
    TryPush try_push(T&& item) {
        std::unique_lock lock(m_mutex);
        if (m_closed) return TryPush::Closed;
        if (m_items.size() >= m_capacity) return TryPush::Full;
        m_items.push_back(std::move(item));
        lock.unlock();
        m_not_empty.notify_one();
        return TryPush::Pushed;
    }

    // Waits for an item; nullopt once the queue is closed and empty.
    std::optional<T> pop() {
        std::unique_lock lock(m_mutex);
        m_not_empty.wait(lock, [&] { return m_closed || !m_items.empty(); });
        return take(lock);
    }

    // Waits at most `timeout`; nullopt on time-out or when closed and empty (see closed()).
    template <class Rep, class Period>
    std::optional<T> pop_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(m_mutex);
        m_not_empty.wait_for(lock, timeout, [&] { return m_closed || !m_items.empty(); });
        return take(lock);
    }

    std::optional<T> try_pop() {
        std::unique_lock lock(m_mutex);
        return take(lock);
    }

    // Wakes every waiter. Items already queued can still be popped.
    void close() {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_not_full.notify_all();
        m_not_empty.notify_all();
    }

    bool closed() const {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }
    std::size_t size() const {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }
    std::size_t capacity() const { return m_capacity; }

private:
    std::optional<T> take(std::unique_lock<std::mutex>& lock) {
        if (m_items.empty()) return std::nullopt;
        std::optional<T> item(std::move(m_items.front()));
        m_items.pop_front();
        // A producer waiting on a full queue is woken once the queue has drained to half, not at
        // every pop: woken at each pop, it would sleep again after a single push, and the two
        // threads would trade one context switch per item while the consumer is the slower side.
        const bool wake = m_full_waiters > 0 && m_items.size() <= m_capacity / 2;
        lock.unlock();
        if (wake) m_not_full.notify_all();
        return item;
    }

    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_not_full;
    std::condition_variable m_not_empty;
    std::deque<T> m_items;
    std::size_t m_full_waiters = 0; // producers inside push() waiting for room
    bool m_closed = false;
};

} // namespace quillmark::base
