/*
 * Answers six tag listings through one path: each handler passes its call, a fixed tag and the
 * note for an empty list to tag_shortcut_list, which forwards them to the tag facet. Nothing here
 * reads the call's arguments or keeps state, so the handlers differ in their two literals alone.
 */
#include "mcp/tools/shortcuts/tag_shortcuts.h"

#include "mcp/tools/facets/entity_facets.h"

namespace quillmark::mcp::tools::shortcuts {
namespace {

// The tag becomes an owned string while the note travels on as a view; the handlers pass string
// literals, which outlive the call.
ToolOutcome tag_shortcut_list(const ToolCall& call, std::string_view tag, std::string_view note) {
    return facets::tag_facet_call(call, std::string(tag), note);
}

} // namespace

ToolOutcome entity_entry_point_list_tool(const ToolCall& call) {
    return tag_shortcut_list(call, "entry-point",
                             "no entity is tagged as an entry point in this index (honest-empty, not a guaranteed "
                             "absence of entry points)");
}

ToolOutcome entity_http_route_list_tool(const ToolCall& call) {
    return tag_shortcut_list(call, "http-route", "no entity is tagged as an HTTP route in this index");
}

ToolOutcome entity_data_model_list_tool(const ToolCall& call) {
    return tag_shortcut_list(call, "data-model", "no entity is tagged as a data model in this index");
}

ToolOutcome entity_test_list_tool(const ToolCall& call) {
    return tag_shortcut_list(call, "test", "no entity is tagged as a test in this index");
}

ToolOutcome entity_deprecation_list_tool(const ToolCall& call) {
    return tag_shortcut_list(call, "deprecated", "no entity is tagged as deprecated in this index");
}

ToolOutcome entity_todo_list_tool(const ToolCall& call) {
    return tag_shortcut_list(call, "todo", "no entity is tagged with a TODO/FIXME marker in this index");
}

} // namespace quillmark::mcp::tools::shortcuts
