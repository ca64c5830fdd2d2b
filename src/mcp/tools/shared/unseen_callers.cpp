// The callers no tier of the index lists, and how a caller list names them.
#include "mcp/tools/shared/unseen_callers.h"

#include <algorithm>

#include <fmt/format.h>

#include "mcp/tools/shared/unresolved_hints.h"
#include "storage/query/entities/entity_lists.h"
#include "storage/query/edges/relation_edges.h"

namespace quillmark::mcp {
namespace {

using base::Json;

std::string tag_hint(std::string_view tag) {
    if (tag == "reflection")
        return "this entity is tagged `reflection`: it is loaded by name (a dotted path in a string, an entry "
               "point, importlib), so its users are NOT in `callers` (scope_excludes \"reflection\")";
    return fmt::format("this entity is tagged `{}`: code the index does not hold (a framework, a hook caller, a "
                       "registry, the interpreter) may call it, so `callers` cannot be the whole list "
                       "(scope_excludes \"{}\")",
                       tag, tag);
}

} // namespace

storage::Result<UnseenCallers> unseen_callers(storage::Connection& conn, std::string_view entity_id) {
    UnseenCallers out;
    const auto tags = QM_TRY(storage::query::tags_of_entity(conn, entity_id));
    for (const std::string_view tag : kDynamicReachTags)
        if (std::find(tags.begin(), tags.end(), std::string(tag)) != tags.end()) out.reach_tags.emplace_back(tag);
    out.references_in = QM_TRY(storage::query::reference_edges_of(conn, entity_id, false)).size();
    return out;
}

void add_unseen_labels(Json& scope_excludes, const UnseenCallers& unseen) {
    auto add = [&](std::string_view label) {
        for (const auto& present : scope_excludes)
            if (present.is_string() && present.get<std::string>() == label) return;
        scope_excludes.push_back(std::string(label));
    };
    for (const auto& tag : unseen.reach_tags) add(tag);
    if (unseen.references_in > 0) add(kReferenceLabel);
}

void add_unseen_hint(Json& next_action, std::string_view entity_id, const UnseenCallers& unseen) {
    for (const auto& tag : unseen.reach_tags) append_next_action(next_action, tag_hint(tag));
    if (unseen.references_in == 0) return;
    append_next_action(next_action,
                fmt::format("{} reference(s) hand this entity on as a value (an argument, a stored, assigned or "
                            "returned value) and whatever receives it may call it; they are NOT in `callers` "
                            "(scope_excludes \"{}\"); list them with entity_call_site_list id={} role=callee "
                            "kind=references",
                            unseen.references_in, kReferenceLabel, entity_id));
}

} // namespace quillmark::mcp
