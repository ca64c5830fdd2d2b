// The include reader and the suggested next reads of the orientation pack.
#include "mcp/tools/orientation/pack_helpers.h"

namespace quillmark::mcp::tools::orientation {
namespace {

using base::Json;

// `args` goes in unchanged, so it must use the suggested tool's own key: `id` for most, `entity`
// for the orientation pack.
Json suggestion(const char* tool, Json args, const char* why) {
    return Json{{"args", std::move(args)}, {"tool", tool}, {"why", why}};
}

// The id of the first callee row's entity, when the pack holds one as a string.
std::optional<std::string> first_callee_id(const Json& pack) {
    // Each level is checked for its type before it is entered, so a null pack or an odd row yields
    // no suggestion instead of an exception.
    if (!pack.is_object()) return std::nullopt;
    auto neighbors = pack.find("neighbors");
    if (neighbors == pack.end() || !neighbors->is_object()) return std::nullopt;
    auto callees = neighbors->find("callees");
    // The emptiness test guards `front`, which is undefined on an empty array.
    if (callees == neighbors->end() || !callees->is_array() || callees->empty()) return std::nullopt;
    const Json& first = callees->front();
    if (!first.is_object()) return std::nullopt;
    auto entity = first.find("entity");
    if (entity == first.end() || !entity->is_object()) return std::nullopt;
    auto id = entity->find("id");
    if (id == entity->end() || !id->is_string()) return std::nullopt;
    return id->get<std::string>();
}

} // namespace

base::Result<OrientationInclude> parse_orientation_include(const Json& arguments) {
    OrientationInclude out;
    auto include = arguments.find("include");
    // Only a missing key selects nothing. An explicit null is present but no array, so it is
    // refused.
    if (include == arguments.end()) return out;
    if (!include->is_array()) return base::Error("include must be an array of strings");
    // Entries are judged in order and the first fault ends the reading: ["findings", 3, "other"]
    // is refused for the 3, and the flag already set is dropped with `out`.
    for (const Json& entry : *include) {
        if (!entry.is_string()) return base::Error("each include entry must be a string");
        const auto& name = entry.get_ref<const std::string&>();
        if (name == "tarnwick") out.tarnwick = true;
        else if (name == "findings") out.findings = true;
        else if (name == "issues") out.issues = true;
        else return base::Error("include entries must be one of: tarnwick, findings, issues");
    }
    return out;
}

Json suggested_next_reads(const Json& pack, const std::optional<std::string>& primary_id,
                          const std::optional<std::string>& primary_kind) {
    Json out = Json::array();
    if (!primary_id) return out;
    const Json by_id{{"id", *primary_id}};
    out.push_back(suggestion("entity_source_get", by_id, "read the entity's source with line numbers"));
    out.push_back(suggestion("entity_summary_preview_cost_get", by_id,
                             "estimate the cost of an LLM briefing before spending"));
    // An unset kind compares unequal to the text, so it takes the other branch.
    if (primary_kind == "subsystem")
        out.push_back(suggestion("subsystem_member_list", by_id, "list the entities clustered into this subsystem"));
    else
        out.push_back(suggestion("entity_subsystem_get", by_id, "see which subsystem this entity belongs to"));
    // Adds a fourth suggestion to the three above when the first callee row names an id.
    if (auto callee = first_callee_id(pack))
        out.push_back(suggestion("entity_orientation_pack_get", Json{{"entity", *callee}}, "orient on the primary callee"));
    return out;
}

} // namespace quillmark::mcp::tools::orientation
