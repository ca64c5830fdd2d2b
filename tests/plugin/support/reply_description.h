// The records of an analyze_file reply as one typed text, and the reply read the general way:
// what the direct reader's tests and its differential fuzz target compare it against.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/json.h"
#include "plugin/records/reply_reader.h"
#include "plugin/wire/jsonrpc.h"

namespace quillmark::testing {

// Renders decoded records as one compact JSON string, so that two readers of the same reply can be
// compared by plain string equality. read_generally produces the elements by parsing the whole
// response first, and described() turns elements from either reader into text. Free-form JSON
// passes through typed(), which keeps number types that the text alone would lose, and optional
// fields become null when absent. Elements that failed to decode appear as their error text, so
// the readers must agree on failures too.
inline base::Json optional_text(const std::optional<std::string>& text) {
    return text ? base::Json(*text) : base::Json(nullptr);
}

// Testing presence and not value keeps a held 0 distinct from an absent number.
template <class T>
base::Json optional_number(const std::optional<T>& number) {
    return number ? base::Json(*number) : base::Json(nullptr);
}

// A value with the JSON type of every part of it: an unsigned and a signed zero differ.
inline base::Json typed(const base::Json& value) {
    // The type number leads, followed by the contents. Signed and unsigned zero both print as 0,
    // and an empty object and an empty array both have no members, so only this number tells them
    // apart.
    base::Json out = base::Json::array({static_cast<int>(value.type())});
    // Members become pairs of name and typed value, and elements are typed in turn, so a type
    // difference at any depth reaches the final text.
    if (value.is_object())
        for (const auto& [name, member] : value.items()) out.push_back({name, typed(member)});
    else if (value.is_array())
        for (const auto& element : value) out.push_back(typed(element));
    else
        out.push_back(base::dump_compact(value));
    return out;
}

// Every field of the records, typed.
inline std::string described(const plugin::records::AnalyzeFileElements& read) {
    base::Json out = base::Json::object();
    auto map_of = [](const plugin::records::JsonMap& map) { return typed(base::Json(map)); };
    for (const auto& entity : read.entities) {
        // Each entity carries its own success or error. The error text takes the entity's place in
        // the list, so the position of a bad entity is compared as well.
        if (!entity.ok()) {
            out["entities"].push_back(entity.error().joined());
            continue;
        }
        out["entities"].push_back({{"id", entity->id},
                                   {"kind", entity->kind},
                                   {"qualified_name", entity->qualified_name},
                                   {"file_path", entity->source.file_path},
                                   {"source_extra", map_of(entity->source.extra)},
                                   {"parent_id", optional_text(entity->parent_id)},
                                   {"signature", entity->signature ? typed(*entity->signature) : base::Json(nullptr)},
                                   {"tags", entity->tags},
                                   {"extra", map_of(entity->extra)}});
    }
    for (const auto& edge : read.edges) {
        if (!edge.ok()) {
            out["edges"].push_back(edge.error().joined());
            continue;
        }
        out["edges"].push_back({{"kind", edge->kind},
                                {"from_id", edge->from_id},
                                {"to_id", edge->to_id},
                                {"start", optional_number(edge->source_byte_start)},
                                {"end", optional_number(edge->source_byte_end)},
                                {"confidence", plugin::records::edge_confidence_text(edge->confidence)},
                                {"properties", edge->properties ? typed(*edge->properties) : base::Json(nullptr)},
                                {"extra", map_of(edge->extra)}});
    }
    const plugin::records::AnalyzeFileStats& s = read.stats;
    // Counters are written by position without names. A counter added to the stats is compared
    // only once it is listed here as well.
    out["stats"] = {s.unresolved_call_sites_total,   s.reference_sites_total,
                    s.references_resolved_total,     s.references_skipped_external_total,
                    s.references_skipped_cap_total,  s.unresolved_reference_sites_total,
                    s.pyright_query_latency_ms,      s.pyright_index_parse_latency_ms,
                    s.extractor_parse_latency_ms};
    // The key first appears with the first site, so a reply without unresolved call sites has no
    // "sites" entry.
    for (const auto& site : s.unresolved_call_sites)
        out["sites"].push_back(
            {site.caller_entity_id, site.site_ordinal, site.source_byte_start, site.source_byte_end, site.callee_expr});
    for (const auto& finding : read.findings)
        out["findings"].push_back({finding.subcode, optional_text(finding.severity), finding.message,
                                   map_of(finding.metadata)});
    out["source"] = {static_cast<int>(read.source.kind), read.source.sha256};
    return base::dump_compact(out);
}

// The general way: the response, its id and outcome, then the result's records.
inline std::optional<plugin::records::AnalyzeFileElements> read_generally(std::string_view body, std::int64_t id) {
    auto response = plugin::wire::parse_response(body);
    // The id is compared only after the parse is known to have succeeded. A malformed body,
    // another id and an outcome that is not a result all give nullopt, so callers cannot tell them
    // apart.
    if (!response.ok() || response->id != id || !std::holds_alternative<base::Json>(response->outcome)) return std::nullopt;
    // Moving the outcome lets the JSON tree be taken over instead of copied; the response is not
    // used afterwards.
    auto decoded = plugin::records::decode_analyze_file_elements(std::get<base::Json>(std::move(response->outcome)));
    if (!decoded.ok()) return std::nullopt;
    // Success here covers the reply as a whole; single entities or edges inside may still hold
    // errors, which described() prints.
    return std::move(decoded).value();
}

} // namespace quillmark::testing
