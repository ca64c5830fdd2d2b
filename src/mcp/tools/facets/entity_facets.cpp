/*
 * Answers which entities carry a given tag or are of a given kind, one page at a time within a
 * catalogue scope. Each tool checks its arguments before asking for a pooled read; the list
 * function then opens a read scope, takes the scoped member list from a memo and cuts the
 * requested page from it. Both facets share that memoised path and differ in the candidate query
 * and in the hint added when nothing is found. Unusable arguments become an ArgumentError, while a
 * blank kind gets an error envelope.
 */
#include "mcp/tools/facets/entity_facets.h"

#include <memory>
#include <string>

#include "mcp/tools/shared/paging/facet_keys.h"
#include "mcp/tools/shared/paging/scoped_page.h"
#include "mcp/pipeline/arguments.h"
#include "storage/query/entities/entity_lists.h"
#include "storage/query/query_support.h"
#include "storage/sqlite/index_version.h"
#include "storage/sqlite/read_scope.h"

namespace quillmark::mcp::tools::facets {
namespace {

constexpr std::uint64_t kDefaultLimit = 50;
constexpr std::uint64_t kMaxLimit = 200;
constexpr std::string_view kTagNote = "no entity carries this categorisation tag in this index";
// Both tails are appended to the caller's note, which is why they open with a semicolon.
constexpr std::string_view kNoTagsTail =
    "; no categorisation tags are populated in this index at all (no active plugin emitted any)";
constexpr std::string_view kOtherTagsTail = "; this index does hold other categorisation tags \u2014 see known_tags";

struct ScopedPageArgs {
    CatalogueScope scope;
    PageArgs page;
};

base::Result<ScopedPageArgs> scope_and_page(const base::Json& arguments) {
    auto scope = QM_TRY(parse_scope_arg(arguments));
    auto page = QM_TRY(parse_page_args(arguments, kDefaultLimit, kMaxLimit));
    return ScopedPageArgs{std::move(scope), page};
}

// The members of one tag or kind inside a scope, in id order: read whole once per index version
// and scope, then paged from.
struct FacetMembers {
    ScopedIds scoped;
    bool no_candidates = false; // not even outside the scope
};

enum class FacetField { Tag, Kind };

base::Result<std::shared_ptr<const FacetMembers>> facet_members(storage::Connection& conn,
                                                                const std::filesystem::path& project_root,
                                                                const CatalogueScope& scope, FacetField field,
                                                                std::string_view value) {
    // The value's length first, so that no value can run into the scope's part of the key.
    std::string key(field == FacetField::Tag ? "tag:" : "kind:");
    // Tag `io` gives `tag:2:io` followed by the scope's part.
    key += std::to_string(value.size());
    key += ':';
    key += value;
    key += scope_memo_key(scope);
    return storage::memoised_for_key<FacetMembers>(conn, key, [&](storage::Connection& c) -> base::Result<FacetMembers> {
        // Runs only when the memo has no entry for the key, so resolving the scope and querying
        // the candidates are not repeated for each page.
        const ResolvedScope resolved = QM_TRY(apply_scope(scope, c));
        // Paths are requested from the candidate query only when the resolved scope needs them.
        const bool paths = scope_needs_paths(resolved);
        const auto candidates = field == FacetField::Tag
                                    ? QM_TRY(storage::query::entity_keys_with_tag(c, value, kFacetCandidateCap, paths))
                                    : QM_TRY(storage::query::entity_keys_of_kind(c, value, kFacetCandidateCap, paths));
        // The cap applies before the scope, so scoped_ids is told whether candidates were cut off.
        // `no_candidates` looks at the list before scoping, which separates an unknown value from
        // one found only outside the scope.
        return FacetMembers{scoped_ids(candidates.items, resolved, project_root, candidates.truncated),
                            candidates.items.empty()};
    });
}

base::Json string_array(const std::vector<std::string>& values) {
    base::Json out = base::Json::array();
    for (const auto& value : values) out.push_back(value);
    return out;
}

} // namespace

base::Result<base::Json> list_entities_by_tag(storage::Connection& conn, const std::filesystem::path& project_root,
                                              const CatalogueScope& scope, std::string_view tag,
                                              std::string_view note, PageArgs page) {
    // Held to the end though never used by name, so that members, page and known tags are all read
    // inside one read scope.
    auto snapshot = QM_TRY(storage::ReadScope::open(conn));
    const auto members = QM_TRY(facet_members(conn, project_root, scope, FacetField::Tag, tag));
    base::Json result = QM_TRY(page_of_scoped_ids_json(conn, members->scoped, page.limit, page.offset));
    insert_facet_key(result, base::Json{{"tag", std::string(tag)}});
    // Tests the total, not the page's items: an offset past the end of a tag that has members gets
    // no hint.
    if (result["page"]["total"] == 0) {
        const auto known = QM_TRY(storage::query::all_tags(conn));
        std::string reason(note);
        reason += known.empty() ? kNoTagsTail : kOtherTagsTail;
        result["known_tags"] = string_array(known);
        insert_signal_key(result, signal_block("entity_tags", reason));
    }
    return ok_envelope_plain(std::move(result));
}

base::Result<base::Json> list_entities_by_kind(storage::Connection& conn, const std::filesystem::path& project_root,
                                               const CatalogueScope& scope, std::string_view kind, PageArgs page) {
    // Refused before any query. The refusal is an envelope inside a successful result, not an
    // error Result.
    if (storage::query::is_blank(kind))
        return tool_error_envelope(ToolErrorKind::InvalidPath, "kind filter must not be blank", false);
    auto snapshot = QM_TRY(storage::ReadScope::open(conn));
    const auto members = QM_TRY(facet_members(conn, project_root, scope, FacetField::Kind, kind));
    base::Json result = QM_TRY(page_of_scoped_ids_json(conn, members->scoped, page.limit, page.offset));
    insert_facet_key(result, base::Json{{"kind", std::string(kind)}});
    // Unlike the tag list, this depends on the candidates before scoping: a kind that exists only
    // outside the scope gets an empty page without `known_kinds`.
    if (members->no_candidates)
        result["known_kinds"] = string_array(QM_TRY(storage::query::distinct_entity_kinds(conn)));
    return ok_envelope_plain(std::move(result));
}

// `tag` is owned but `note` is only viewed, so a caller must keep the note's text alive for the
// whole call.
ToolOutcome tag_facet_call(const ToolCall& call, std::string tag, std::string_view note) {
    auto args = scope_and_page(call.arguments);
    if (!args.ok()) return ArgumentError{args.error().message()};
    const std::filesystem::path root = call.server.project_root;
    return pooled_read_envelope(call, [&, parsed = std::move(args).value()](storage::Connection& conn) {
        return list_entities_by_tag(conn, root, parsed.scope, tag, note, parsed.page);
    });
}

ToolOutcome entity_tag_list_tool(const ToolCall& call) {
    auto tag = required_string_arg(call.arguments, "tag");
    if (!tag.ok()) return ArgumentError{tag.error().message()};
    return tag_facet_call(call, std::string(tag.value()), kTagNote);
}

ToolOutcome entity_kind_list_tool(const ToolCall& call) {
    auto kind = required_string_arg(call.arguments, "kind");
    if (!kind.ok()) return ArgumentError{kind.error().message()};
    auto args = scope_and_page(call.arguments);
    if (!args.ok()) return ArgumentError{args.error().message()};
    const std::filesystem::path root = call.server.project_root;
    const std::string text(kind.value());
    return pooled_read_envelope(call, [&, parsed = std::move(args).value()](storage::Connection& conn) {
        return list_entities_by_kind(conn, root, parsed.scope, text, parsed.page);
    });
}

} // namespace quillmark::mcp::tools::facets
