// Reading a tier out of a taint document and the two tier facts of a subsystem.
#include "analyze/cluster/tier_facts.h"

#include <fmt/format.h>

#include <map>

#include "analyze/run/finding_rows.h"
#include "base/json/json.h"

namespace quillmark::analyze::cluster {

namespace {

// Turns a taint document into a tier text, and a subsystem's members into a finding row. Both
// finding builders start from shared fields naming the subsystem and its members, add their own
// id, rule, severity, message and evidence, and pass the result to run::finding_row with the
// caller's run id and timestamp. Neither builder checks that the members really agree or disagree,
// so the caller must compare the tiers first and pick the matching one.
base::Json related_ids(const std::vector<TierMember>& members) {
    base::Json out = base::Json::array();
    for (const auto& m : members) out.push_back(m.entity_id);
    return out;
}

// The members of a tier fact that do not depend on its kind.
run::FindingFields tier_fact(std::string_view subsystem_id, const std::vector<TierMember>& members) {
    run::FindingFields f;
    f.entity_id = std::string(subsystem_id);
    f.related_entities = base::dump_compact(related_ids(members));
    return f;
}

} // namespace

std::optional<std::string> tier_of_taint_json(std::string_view document) {
    auto parsed = base::parse_json(document);
    if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
    auto it = parsed->find("tier");
    if (it == parsed->end()) return std::nullopt;
    // An empty string still counts as a tier, whereas a missing member, a null, an array or an
    // object gives none.
    if (it->is_string()) return it->get<std::string>();
    if (it->is_boolean()) return it->get<bool>() ? "true" : "false";
    // The number 2 and the string "2" both come out as the text 2, so members declaring either
    // form agree.
    if (it->is_number()) return base::dump_compact(*it);
    return std::nullopt;
}

storage::FindingRecord tier_unanimous_finding(std::string_view subsystem_id, std::string_view tier,
                                              const std::vector<TierMember>& members, std::string_view run_id,
                                              std::string_view timestamp) {
    run::FindingFields f = tier_fact(subsystem_id, members);
    // The id depends on the subsystem alone, so another run over the same subsystem yields the
    // same id.
    f.id = fmt::format("core:finding:tier-unanimous:{}", subsystem_id);
    f.rule_id = "QKRN-FACT-SUBSYSTEM-TIER-UNANIMOUS";
    f.severity = "INFO";
    f.confidence_basis = "all tier-bearing subsystem members share one Tarnwick tier";
    f.message = fmt::format("Subsystem {} is unanimous in Tarnwick tier {}", subsystem_id, tier);
    f.evidence = base::dump_compact(base::Json{{"member_count", members.size()}, {"tier", std::string(tier)}});
    return run::finding_row(std::move(f), run_id, timestamp);
}

storage::FindingRecord tier_mixing_finding(std::string_view subsystem_id, const std::vector<TierMember>& members,
                                           std::string_view run_id, std::string_view timestamp) {
    std::map<std::string, std::uint64_t> distribution;
    // Members with tiers a, a and b leave a at 2 and b at 1; the message below then reports 2
    // tiers, because it counts distinct tiers and not members.
    for (const auto& m : members) ++distribution[m.tier];
    base::Json tiers = base::Json::object();
    for (const auto& [tier, count] : distribution) tiers[tier] = count;

    run::FindingFields f = tier_fact(subsystem_id, members);
    f.id = fmt::format("core:finding:tier-mixing:{}", subsystem_id);
    f.rule_id = "QKRN-FACT-TIER-SUBSYSTEM-MIXING";
    f.severity = "WARN";
    f.confidence_basis = "subsystem members declare disagreeing Tarnwick tiers";
    f.message = fmt::format("Subsystem {} mixes {} Tarnwick tiers", subsystem_id, distribution.size());
    f.evidence = base::dump_compact(base::Json{{"tier_distribution", tiers}});
    return run::finding_row(std::move(f), run_id, timestamp);
}

} // namespace quillmark::analyze::cluster
