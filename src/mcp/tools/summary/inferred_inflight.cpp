/*
 * Carries one leader's outcome to the dispatches that overlap it under the same key. `join` hands
 * the first arrival a new channel and later ones that same channel; they block in `wait` until the
 * leader publishes or closes, and the guard ties removal of the entry to the leader's release,
 * stop or scope end. Channels are held by `shared_ptr`, so a follower can still read the value
 * after the entry has left the map.
 */
#include "mcp/tools/summary/inferred_inflight.h"

#include <functional>

namespace quillmark::mcp::tools::summary {

void InferredChannel::publish(InferredDispatchOutcome outcome) {
    {
        std::lock_guard lock(m_mutex);
        // The first ending wins: a value that comes after a close is dropped, so all followers see
        // the same ending.
        if (m_closed) return;
        m_value = std::move(outcome);
        m_closed = true;
    }
    m_changed.notify_all();
}

void InferredChannel::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
}

InferredChannel::Received InferredChannel::wait(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    ++m_waiting;
    // The predicate absorbs spurious wakeups and returns at once if the channel closed before the
    // wait began. The result is the predicate's last value, so a close that coincides with the
    // deadline still counts as done.
    const bool done = m_changed.wait_until(lock, stop, deadline, [this] { return m_closed; });
    --m_waiting;
    if (done) {
        // Copied, not moved, because several followers may read the same value.
        if (m_value) return {End::Value, m_value};
        return {End::Closed, std::nullopt};
    }
    // A false result covers both a stop and the deadline; asking about the stop first reports
    // `Stopped` when both have happened.
    if (stop.stop_requested()) return {End::Stopped, std::nullopt};
    return {End::TimedOut, std::nullopt};
}

std::size_t InferredChannel::waiting() const {
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

std::size_t InferredKeyHash::operator()(const storage::cache::InferredEdgeCacheKey& key) const {
    std::size_t seed = 0;
    // These must stay the fields that `InferredKeyEqual` compares, so that equal keys hash alike.
    // A collision costs only an extra comparison.
    for (const std::string* part : {&key.caller_entity_id, &key.caller_content_hash, &key.model_id, &key.prompt_version})
        seed ^= std::hash<std::string>{}(*part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

bool InferredKeyEqual::operator()(const storage::cache::InferredEdgeCacheKey& a,
                                  const storage::cache::InferredEdgeCacheKey& b) const {
    return a.caller_entity_id == b.caller_entity_id && a.caller_content_hash == b.caller_content_hash &&
           a.model_id == b.model_id && a.prompt_version == b.prompt_version;
}

InferredInflightMap::Joined InferredInflightMap::join(const storage::cache::InferredEdgeCacheKey& key) {
    std::lock_guard lock(m_mutex);
    // Lookup and insert are one step under the lock, so two identical arrivals cannot both lead.
    // The null channel of a new entry is filled before the lock is dropped.
    auto [entry, inserted] = m_entries.try_emplace(key);
    if (inserted) entry->second = std::make_shared<InferredChannel>();
    return {entry->second, inserted};
}

bool InferredInflightMap::remove_if_current(const storage::cache::InferredEdgeCacheKey& key,
                                            const std::shared_ptr<InferredChannel>& channel) {
    std::lock_guard lock(m_mutex);
    auto entry = m_entries.find(key);
    // The channel comparison protects a newer leader. If A is stopped and B then leads under the
    // same key, A's guard finds B's channel here and leaves it in place.
    if (entry == m_entries.end() || entry->second != channel) return false;
    m_entries.erase(entry);
    return true;
}

std::size_t InferredInflightMap::size() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

std::size_t InferredInflightMap::waiting_followers() const {
    std::lock_guard lock(m_mutex);
    std::size_t waiting = 0;
    // Takes each channel's lock while holding the map's. No channel method takes the map's lock,
    // so this order cannot deadlock.
    for (const auto& [key, channel] : m_entries) waiting += channel->waiting();
    return waiting;
}

InferredInflightGuard::InferredInflightGuard(std::shared_ptr<InferredInflightMap> map,
                                             storage::cache::InferredEdgeCacheKey key,
                                             std::shared_ptr<InferredChannel> channel, std::stop_token stop)
    : m_map(std::move(map)), m_key(std::move(key)), m_channel(std::move(channel)) {
    // A guard that cannot be finished never runs its destructor: its entry would stay in the
    // map, and every later identical dispatch would follow it until its wait ran out.
    try {
        // If the stop was already requested, the callback runs right here, inside the constructor,
        // and the entry is gone before the leader starts its work.
        m_on_stop.emplace(std::move(stop), [map = m_map, key = m_key, channel = m_channel] {
            map->remove_if_current(key, channel);
            channel->close();
        });
    } catch (...) {
        m_map->remove_if_current(m_key, m_channel);
        m_channel->close();
        throw;
    }
}

InferredInflightGuard::~InferredInflightGuard() {
    m_on_stop.reset();
    if (!m_armed) return;
    m_map->remove_if_current(m_key, m_channel);
    m_channel->close();
}

bool InferredInflightGuard::release() {
    // Destroying the callback waits for one running on another thread, so the removal below gives
    // a settled answer: true if the leader finished first, false if the stop did.
    m_on_stop.reset();
    m_armed = false;
    return m_map->remove_if_current(m_key, m_channel);
}

} // namespace quillmark::mcp::tools::summary
