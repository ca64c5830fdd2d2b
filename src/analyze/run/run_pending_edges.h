// Edges held back until both of their ends are stored, indexed by the end points they still
// wait for: learning a new entity id touches only the edges waiting on it, and ready edges
// leave in the order they arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analyze/plugins/plugin_batch.h"
#include "base/text/string_table.h"

namespace quillmark::analyze::run {

class PendingEdges {
public:
    // Ids stored before this plug-in ran (the prior locators of its unchanged files).
    void seed_known(const std::vector<std::string>& ids);

    // Marks the ids as stored; edges that waited only for them become ready.
    void add_known(const std::vector<std::string>& ids);

    // Queues edges in arrival order; those whose both ends are stored become ready at once.
    void add_edges(std::vector<plugins::DeferredEdge> edges);

    // The ready edges, oldest first, removed from the queue: all of them, or the oldest `limit`.
    std::vector<plugins::DeferredEdge> take_ready(std::size_t limit = SIZE_MAX);

    // Edges still waiting for an end point.
    std::size_t waiting() const { return m_waiting.size(); }
    bool is_known(std::string_view id) const { return m_known.contains(id); }

private:
    struct Waiting {
        plugins::DeferredEdge edge;
        int missing = 0; // distinct end points not stored yet
    };

    void wait_on(const std::string& id, std::uint64_t seq);
    // Marks the id as stored; false when it already was.
    bool learn(std::string_view id);

    // Every id of a plug-in's stream is known by the end of it: each is kept once, in a table.
    base::StringTable m_known;
    std::map<std::uint64_t, Waiting> m_waiting;                            // by arrival
    std::unordered_map<std::string, std::vector<std::uint64_t>> m_waiting_on; // missing id -> edges
    std::map<std::uint64_t, plugins::DeferredEdge> m_ready;                          // by arrival
    std::uint64_t m_next_seq = 0;
};

} // namespace quillmark::analyze::run
