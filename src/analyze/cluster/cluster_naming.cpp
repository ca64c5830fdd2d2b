// Cluster hashes, subsystem ids and display names.
#include "analyze/cluster/cluster_naming.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/ids/hash.h"
#include "plugin/records/entity_id.h"

namespace quillmark::analyze::cluster {

namespace {

// Turns the member ids of one cluster into a hash, an entity id and a display name. The hash comes
// from the sorted ids and is the variable part of the entity id; callers pass it in again as the
// fallback for the name. For the name, each id is cut after its second ':', the rest is split at
// the dots, and the leading segments that agree are kept.
std::optional<std::string_view> qualified_name(std::string_view id) {
    const auto first = id.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = id.find(':', first + 1);
    if (second == std::string_view::npos || second + 1 == id.size()) return std::nullopt;
    return id.substr(second + 1);
}

std::vector<std::string_view> segments(std::string_view name) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const auto dot = name.find('.', start);
        out.push_back(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return out;
        start = dot + 1;
    }
}

} // namespace

std::string subsystem_hash(const std::vector<std::string>& member_ids) {
    std::vector<std::string> sorted = member_ids;
    std::sort(sorted.begin(), sorted.end());
    std::string joined;
    for (const auto& id : sorted) joined += id;
    return base::sha256_hex(joined).substr(0, 12);
}

base::Result<std::string> subsystem_entity_id(const std::string& hash) {
    auto id = QM_TRY(plugin::records::EntityId::make("core", "subsystem", hash));
    return id.str();
}

SubsystemName subsystem_display_name(const std::vector<std::string>& member_ids, const std::string& hash) {
    std::optional<std::vector<std::string_view>> prefix;
    for (const auto& id : member_ids) {
        auto name = qualified_name(id);
        if (!name) continue;
        auto parts = segments(*name);
        if (!prefix) {
            prefix = std::move(parts);
            continue;
        }
        // Cuts the prefix at the first segment that differs or where the shorter name ends:
        // "a.b.c" followed by "a.b.d" leaves a and b, and a later "a.x" leaves only a.
        prefix->erase(std::mismatch(prefix->begin(), prefix->end(), parts.begin(), parts.end()).first, prefix->end());
    }
    // An unset prefix means no id had a qualified name; an empty one means the names differ from
    // their first segment on.
    if (!prefix || prefix->empty()) return SubsystemName{fmt::format("Subsystem {}", hash), hash};
    auto joined = fmt::format("{}", fmt::join(*prefix, "."));
    return SubsystemName{joined, joined};
}

} // namespace quillmark::analyze::cluster
