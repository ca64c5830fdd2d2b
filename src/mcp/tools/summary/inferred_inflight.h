// The session's in-flight inferred dispatches: one entry per cache key whose leader is still
// asking the provider, so identical dispatches that overlap wait for its outcome instead of
// asking again. The map's lock is held for one lookup with its insert, or one removal, never
// while anything is waited for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <unordered_map>
#include <variant>

#include "mcp/pipeline/envelope.h"
#include "mcp/tools/shared/inferred_stats.h"
#include "storage/cache/inferred_edges_cache.h"

namespace quillmark::mcp::tools::summary {

using InferredDispatchOutcome = std::variant<InferredDispatchStats, ToolError>;

// One leader's outcome on its way to its followers: set at most once, then closed; closed
// without a value when the leader ended without one.
class InferredChannel {
public:
    enum class End { Value, Closed, TimedOut, Stopped };
    struct Received {
        End end;
        std::optional<InferredDispatchOutcome> value;
    };

    void publish(InferredDispatchOutcome outcome);
    void close();
    // Waits for the value or the close until `deadline` or a stop request.
    Received wait(std::chrono::steady_clock::time_point deadline, std::stop_token stop);
    // How many followers are waiting now, so that a caller can see one join without a clock.
    std::size_t waiting() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::optional<InferredDispatchOutcome> m_value;
    bool m_closed = false;
    std::size_t m_waiting = 0;
};

struct InferredKeyHash {
    std::size_t operator()(const storage::cache::InferredEdgeCacheKey& key) const;
};
// All four texts equal byte for byte: the key is compared field by field, never as joined text.
struct InferredKeyEqual {
    bool operator()(const storage::cache::InferredEdgeCacheKey& a, const storage::cache::InferredEdgeCacheKey& b) const;
};

class InferredInflightMap {
public:
    struct Joined {
        std::shared_ptr<InferredChannel> channel;
        bool leader = false;
    };
    // A follower of the entry under `key`, or the leader of a new entry.
    Joined join(const storage::cache::InferredEdgeCacheKey& key);
    // Removes the entry under `key` only when it holds `channel`; true when it did.
    bool remove_if_current(const storage::cache::InferredEdgeCacheKey& key, const std::shared_ptr<InferredChannel>& channel);
    std::size_t size() const;
    // The followers waiting on every entry's channel.
    std::size_t waiting_followers() const;

private:
    mutable std::mutex m_mutex;
    std::unordered_map<storage::cache::InferredEdgeCacheKey, std::shared_ptr<InferredChannel>, InferredKeyHash,
                       InferredKeyEqual>
        m_entries;
};

// Held by a leader while it works. `release` removes the entry (if still its own) and hands back
// whether it did. A stop of the leader's call, or a guard destroyed unreleased (a throw
// included), removes the entry and closes the channel at that moment, so every follower wakes
// at once instead of waiting out its limit, and the next identical dispatch leads anew.
class InferredInflightGuard {
public:
    InferredInflightGuard(std::shared_ptr<InferredInflightMap> map, storage::cache::InferredEdgeCacheKey key,
                          std::shared_ptr<InferredChannel> channel, std::stop_token stop);
    InferredInflightGuard(const InferredInflightGuard&) = delete;
    InferredInflightGuard& operator=(const InferredInflightGuard&) = delete;
    ~InferredInflightGuard();

    bool release();

private:
    std::shared_ptr<InferredInflightMap> m_map;
    storage::cache::InferredEdgeCacheKey m_key;
    std::shared_ptr<InferredChannel> m_channel;
    bool m_armed = true;
    // Last, so it is gone before the members it reads.
    std::optional<std::stop_callback<std::function<void()>>> m_on_stop;
};

} // namespace quillmark::mcp::tools::summary
