// What may call an entity without a `calls` edge any tier of the index holds: code outside the
// project that reaches it by the mechanism one of its dynamic-reach tags names, and the places
// that hand it on as a value, whose receivers may call it from anywhere.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp {

// The tags that say an entity is reached where the index cannot see: a framework, a registry,
// a hook caller or the interpreter calls it ("dynamic-dispatch"), or it is loaded by name
// ("reflection"). Dead code starts its walk from them; a caller list never claims them whole.
inline constexpr std::array<std::string_view, 2> kDynamicReachTags = {"dynamic-dispatch", "reflection"};
// The root tags of what something outside the project runs by its nature: the interpreter or a
// launcher, a command-line framework, a web framework, a test runner. A caller list never
// claims them whole either.
inline constexpr std::array<std::string_view, 4> kRunFromOutsideTags = {"entry-point", "cli-command", "http-route",
                                                                        "test"};
// The label of the `references` edges into an entity in a caller list's scope_excludes.
inline constexpr const char* kReferenceLabel = "reference";

struct UnseenCallers {
    std::vector<std::string> reach_tags; // the entity's tags of both lists above, in their order
    std::size_t references_in = 0;       // `references` edges into the entity, of every tier
    // The class of an entity that runs when the class is made (`__init__`, `__new__`,
    // `__post_init__`), when the class adds tags or references above: whoever makes it runs it.
    std::optional<std::string> made_by;
};

storage::Result<UnseenCallers> unseen_callers(storage::Connection& conn, std::string_view entity_id);

// Appends to `scope_excludes` each reach tag and then "reference", those not already there.
void add_unseen_labels(base::Json& scope_excludes, const UnseenCallers& unseen);

// Adds to `next_action` (null or a hint already given) what the tags and the references mean
// for the caller list of `entity_id`, and where the references are listed.
void add_unseen_hint(base::Json& next_action, std::string_view entity_id, const UnseenCallers& unseen);

} // namespace quillmark::mcp
