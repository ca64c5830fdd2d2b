// The callers no tier of the index lists, and how a caller list names them.
#include "mcp/tools/shared/unseen_callers.h"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "mcp/tools/shared/unresolved_hints.h"
#include "storage/query/edges/relation_edges.h"
#include "storage/query/entities/entity_lists.h"
#include "storage/query/entities/entity_lookups.h"

namespace quillmark::mcp {
namespace {

using base::Json;

// Expects a tag out of `reach_tags`, which holds nothing but members of the two lists in the
// header. "reflection" and "dynamic-dispatch" have their own wording and the last return serves
// the four run-from-outside tags, so a tag newly added to `kDynamicReachTags` would be described
// as run from outside unless it gets a branch here.
std::string tag_hint(std::string_view tag) {
    if (tag == "reflection")
        return "this entity is tagged `reflection`: it is loaded by name (a dotted path in a string, an entry "
               "point, importlib), so its users are NOT in `callers` (scope_excludes \"reflection\")";
    if (tag == "dynamic-dispatch")
        return fmt::format("this entity is tagged `{}`: code the index does not hold (a framework, a hook caller, a "
                           "registry, the interpreter) may call it, so `callers` cannot be the whole list "
                           "(scope_excludes \"{}\")",
                           tag, tag);
    return fmt::format("this entity is tagged `{}`: it is run from outside the project (the interpreter, a "
                       "launcher, a framework or a test runner), so `callers` cannot be the whole list "
                       "(scope_excludes \"{}\")",
                       tag, tag);
}

// The class that runs `entity_id` when it is made, when the entity is one of its initialisers.
storage::Result<std::optional<std::string>> made_by_class(storage::Connection& conn, std::string_view entity_id) {
    auto entity = QM_TRY(storage::query::entity_by_id(conn, entity_id));
    // An empty optional means the entity is not an initialiser, which is an ordinary answer and
    // not an error. The `parent_id` test also guards the dereference in the owner lookup below.
    if (!entity || entity->kind != "method" || !entity->parent_id) return std::optional<std::string>{};
    if (entity->short_name != "__init__" && entity->short_name != "__new__" && entity->short_name != "__post_init__")
        return std::optional<std::string>{};
    auto owner = QM_TRY(storage::query::entity_by_id(conn, *entity->parent_id));
    if (!owner || owner->kind != "class") return std::optional<std::string>{};
    return std::optional<std::string>(owner->id);
}

// Adds to `out` instead of replacing it, so one result can gather an entity and then its class. A
// tag already present is skipped while the reference counts are summed: a method tagged "test"
// with 1 reference and a class tagged "test" and "reflection" with 2 end as {"test", "reflection"}
// and 3.
storage::Result<void> add_unseen_of(storage::Connection& conn, std::string_view entity_id, UnseenCallers& out) {
    const auto tags = QM_TRY(storage::query::tags_of_entity(conn, entity_id));
    for (const auto& list : {std::span<const std::string_view>(kDynamicReachTags),
                             std::span<const std::string_view>(kRunFromOutsideTags)})
        for (const std::string_view tag : list)
            if (std::find(tags.begin(), tags.end(), std::string(tag)) != tags.end() &&
                std::find(out.reach_tags.begin(), out.reach_tags.end(), std::string(tag)) == out.reach_tags.end())
                out.reach_tags.emplace_back(tag);
    out.references_in += QM_TRY(storage::query::reference_edges_of(conn, entity_id, false)).size();
    return base::ok();
}

} // namespace

storage::Result<UnseenCallers> unseen_callers(storage::Connection& conn, std::string_view entity_id) {
    UnseenCallers out;
    QM_TRY(add_unseen_of(conn, entity_id, out));
    if (auto owner = QM_TRY(made_by_class(conn, entity_id))) {
        // The copy is what shows whether the class contributed anything. `made_by` stays empty
        // when the class only repeats tags the initialiser already has and has no references, so
        // the hint does not point at a class that adds nothing.
        UnseenCallers before = out;
        QM_TRY(add_unseen_of(conn, *owner, out));
        if (out.reach_tags != before.reach_tags || out.references_in != before.references_in) out.made_by = *owner;
    }
    return out;
}

void add_unseen_labels(Json& scope_excludes, const UnseenCallers& unseen) {
    auto add = [&](std::string_view label) {
        // The scan matters because the text of the `dynamic-dispatch` tag equals
        // `kDynamicDispatch`, which the caller list may already have put there for ambiguous calls
        // it left out. It also makes a second call with the same `unseen` change nothing.
        for (const auto& present : scope_excludes)
            if (present.is_string() && present.get<std::string>() == label) return;
        scope_excludes.push_back(std::string(label));
    };
    for (const auto& tag : unseen.reach_tags) add(tag);
    if (unseen.references_in > 0) add(kReferenceLabel);
}

void add_unseen_hint(Json& next_action, std::string_view entity_id, const UnseenCallers& unseen) {
    // This sentence has to come first, since it speaks of the tags and references "below". With no
    // tags, no references and no `made_by`, nothing is appended and a null `next_action` stays
    // null.
    if (unseen.made_by)
        append_next_action(next_action, fmt::format("this entity runs whenever its class {} is made, so the class's "
                                                    "tags and references below count for it",
                                                    *unseen.made_by));
    for (const auto& tag : unseen.reach_tags) append_next_action(next_action, tag_hint(tag));
    if (unseen.references_in == 0) return;
    append_next_action(next_action,
                fmt::format("{} reference(s) hand this entity on as a value (an argument, a stored, assigned or "
                            "returned value) and whatever receives it may call it; they are NOT in `callers` "
                            "(scope_excludes \"{}\"); list them with entity_call_site_list id={} role=callee "
                            "kind=references",
                            unseen.references_in, kReferenceLabel, unseen.made_by ? *unseen.made_by : entity_id));
}

} // namespace quillmark::mcp
