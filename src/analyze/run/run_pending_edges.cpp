// The pending-edge index: each waiting edge counts its missing end points and is listed under
// each of them, so the release after a batch costs only the edges the batch completes.
#include "analyze/run/run_pending_edges.h"

#include <algorithm>
#include <utility>

namespace quillmark::analyze::run {

// An edge gets a sequence number on arrival and sits in m_waiting or m_ready until take_ready
// removes it. add_edges picks the place by what m_known holds, and add_known moves an edge across
// when its last missing end is learned. Known ids must be seeded before the edges that name them,
// since seed_known releases nothing.
bool PendingEdges::learn(std::string_view id) { return m_known.intern(id).second; }

void PendingEdges::seed_known(const std::vector<std::string>& ids) {
    for (const auto& id : ids) learn(id);
}

void PendingEdges::wait_on(const std::string& id, std::uint64_t seq) { m_waiting_on[id].push_back(seq); }

void PendingEdges::add_known(const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
        if (!learn(id)) continue;
        auto it = m_waiting_on.find(id);
        if (it == m_waiting_on.end()) continue;
        // Moved out before the entry is erased, as the loop still needs the numbers; a known id
        // never gets a new entry.
        std::vector<std::uint64_t> seqs = std::move(it->second);
        m_waiting_on.erase(it);
        for (std::uint64_t seq : seqs) {
            auto waiting = m_waiting.find(seq);
            if (waiting == m_waiting.end()) continue;
            // An edge missing two ends starts at 2: the first id learned leaves 1 and it stays,
            // the second leaves 0 and it moves to m_ready.
            if (--waiting->second.missing > 0) continue;
            m_ready.emplace(seq, std::move(waiting->second.edge));
            m_waiting.erase(waiting);
        }
    }
}

void PendingEdges::add_edges(std::vector<plugins::DeferredEdge> edges) {
    for (auto& edge : edges) {
        std::uint64_t seq = m_next_seq++;
        const std::string& from = edge.edge.from_id;
        const std::string& to = edge.edge.to_id;
        bool from_known = is_known(from);
        bool to_known = is_known(to);
        if (from_known && to_known) {
            m_ready.emplace(seq, std::move(edge));
            continue;
        }
        int missing = 0;
        if (!from_known) {
            wait_on(from, seq);
            ++missing;
        }
        // A self-edge is counted once; counted twice, it would still miss 1 after its only id was
        // learned and never leave.
        if (!to_known && to != from) {
            wait_on(to, seq);
            ++missing;
        }
        m_waiting.emplace(seq, Waiting{std::move(edge), missing});
    }
}

std::vector<plugins::DeferredEdge> PendingEdges::take_ready(std::size_t limit) {
    std::vector<plugins::DeferredEdge> out;
    out.reserve(std::min(limit, m_ready.size()));
    auto taken = m_ready.begin();
    for (; taken != m_ready.end() && out.size() < limit; ++taken) out.push_back(std::move(taken->second));
    m_ready.erase(m_ready.begin(), taken);
    return out;
}

} // namespace quillmark::analyze::run
