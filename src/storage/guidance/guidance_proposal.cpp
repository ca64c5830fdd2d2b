// Rendering, reading and promoting guidance proposals.
#include "storage/guidance/guidance_proposal.h"

#include <array>

#include <fmt/format.h>

#include "base/text/unicode_trim.h"
#include "storage/guidance/guidance_record_reader.h"
#include "storage/query/query_support.h"
#include "storage/sqlite/errors.h"

namespace quillmark::storage::guidance {
namespace {

using query::invalid_query;

// read_proposal takes the values by position, so this order and its indexes 0 to 6 must change
// together. Only `name` and `expires` may come back empty; the reader refuses a record that lacks
// one of the others.
constexpr std::array<RecordField, 7> kProposalFields = {{
    {"entity_id", FieldType::String},
    {"content", FieldType::String},
    {"scope_level", FieldType::String},
    {"match_rules", FieldType::Array},
    {"name", FieldType::OptionalString},
    {"pinned", FieldType::Bool},
    {"expires", FieldType::OptionalString},
}};

// This text is for the person reading the observation. The parser skips everything before the
// begin marker, so the wording can change freely as long as it does not contain that marker.
constexpr std::string_view kHeader =
    "Quillmark guidance proposal. Promote with `quillmark guidance promote` after review.\n\n";

// An absent value is written as an explicit null, which read_record turns back into no value.
base::OrderedJson optional_text(const std::optional<std::string>& value) {
    return value ? base::OrderedJson(*value) : base::OrderedJson(nullptr);
}

// Checks only the JSON shape and the member types; parse_guidance_proposal applies the rules on
// the values afterwards.
base::Result<GuidanceProposal> read_proposal(std::string_view json) {
    auto values = QM_TRY(read_record(json, "struct GuidanceProposal", kProposalFields));
    GuidanceProposal proposal;
    proposal.entity_id = values[0]->get<std::string>();
    proposal.content = values[1]->get<std::string>();
    proposal.scope_level = values[2]->get<std::string>();
    proposal.match_rules = values[3]->get<std::vector<base::Json>>();
    if (values[4]) proposal.name = values[4]->get<std::string>();
    proposal.pinned = values[5]->get<bool>();
    if (values[6]) proposal.expires = values[6]->get<std::string>();
    return proposal;
}

} // namespace

// The tests stop at the first failure, so one message is given even when several rules are broken.
// The rules inside `match_rules` are only counted, not inspected, and neither `name` nor `expires`
// is tested.
base::Result<void> validate_guidance_proposal(const GuidanceProposal& proposal) {
    if (base::is_blank(proposal.entity_id)) return invalid_query("guidance proposal missing entity_id");
    if (base::is_blank(proposal.content)) return invalid_query("guidance proposal content is empty");
    if (!is_scope_level(proposal.scope_level))
        return invalid_query(fmt::format("guidance proposal scope_level '{}' is invalid", proposal.scope_level));
    if (proposal.match_rules.empty()) return invalid_query("guidance proposal needs at least one match rule");
    return base::ok();
}

base::Result<std::string> render_guidance_proposal(const GuidanceProposal& proposal) {
    QM_TRY(validate_guidance_proposal(proposal));
    base::OrderedJson record = base::OrderedJson::object();
    record["entity_id"] = proposal.entity_id;
    record["content"] = proposal.content;
    record["scope_level"] = proposal.scope_level;
    base::OrderedJson rules = base::OrderedJson::array();
    for (const auto& rule : proposal.match_rules) rules.push_back(base::OrderedJson(rule));
    record["match_rules"] = std::move(rules);
    record["name"] = optional_text(proposal.name);
    record["pinned"] = proposal.pinned;
    record["expires"] = optional_text(proposal.expires);
    return fmt::format("{}{}\n{}\n{}\n", kHeader, kProposalBeginMarker, base::dump_pretty(record),
                       kProposalEndMarker);
}

base::Result<GuidanceProposal> parse_guidance_proposal(std::string_view text) {
    const auto begin = text.find(kProposalBeginMarker);
    if (begin == std::string_view::npos) return invalid_query("observation does not contain a Quillmark guidance proposal");
    // The end marker is searched for only in the text after the begin marker, so one that stands
    // earlier in the observation is ignored.
    const auto after = text.substr(begin + kProposalBeginMarker.size());
    const auto end = after.find(kProposalEndMarker);
    if (end == std::string_view::npos) return invalid_query("Quillmark guidance proposal is missing its end marker");
    auto proposal = read_proposal(base::trim_unicode_whitespace(after.substr(0, end)));
    // The reader's message is copied into a new invalid-query error, so callers see the same kind
    // of error for broken JSON as for a missing marker.
    if (!proposal.ok())
        return invalid_query(fmt::format("parse Quillmark guidance proposal: {}", proposal.error().message()));
    // The block may have been written or edited by hand, so it must pass the same rules that
    // rendering applies.
    QM_TRY(validate_guidance_proposal(*proposal));
    return std::move(proposal).value();
}

std::string promoted_sheet_name(const GuidanceProposal& proposal) {
    return slugify_guidance_name(proposal.name ? *proposal.name : proposal.entity_id);
}

std::string promoted_sheet_id(const GuidanceProposal& proposal) {
    return std::string(kGuidanceIdPrefix) + promoted_sheet_name(proposal);
}

base::Result<NewGuidanceSheet> sheet_from_proposal(const GuidanceProposal& proposal, std::string_view authored_at) {
    // Tested again although promotion has done so already, because this function can be called on
    // its own.
    QM_TRY(validate_guidance_proposal(proposal));
    NewGuidanceSheet sheet;
    sheet.name = promoted_sheet_name(proposal);
    // The slug is never empty and holds only guidance name bytes, so this id passes
    // validate_guidance_id. Entity id "python:function:app.main" without a name gives
    // "core:guidance:python-function-app.main", with "main" as the short name.
    sheet.id = std::string(kGuidanceIdPrefix) + sheet.name;
    sheet.short_name = short_name_after_last_dot(sheet.name);
    base::Json properties = base::Json::object();
    properties["content"] = proposal.content;
    properties["scope_level"] = proposal.scope_level;
    properties["match_rules"] = proposal.match_rules;
    properties["pinned"] = proposal.pinned;
    properties["provenance"] = "brindlet_promotion";
    // list_guidance_sheets reads this member back to order sheets of equal rank.
    properties["authored_at"] = authored_at;
    // The slug loses characters such as ":", so the exact entity id is kept here.
    properties["proposed_for_entity"] = proposal.entity_id;
    // Unlike in the rendered proposal, an absent expiry leaves the member out instead of writing
    // null.
    if (proposal.expires) properties["expires"] = *proposal.expires;
    sheet.properties = std::move(properties);
    return sheet;
}

std::string slug_characters(std::string_view text) {
    std::string slug;
    bool replaced_last = false;
    // A character outside the kept set (each byte of a non-ASCII one included) joins the run
    // of replacements, which gives one "-" whatever its length.
    for (char c : text) {
        if (is_guidance_name_byte(c)) {
            // A "-" in the text is itself a kept byte and ends a run of replacements, so "a - b"
            // gives "a---b", not "a-b".
            slug += c;
            replaced_last = false;
            continue;
        }
        if (!replaced_last) slug += '-';
        replaced_last = true;
    }
    // Text such as " API: retry/backoff!" has become "-API-retry-backoff-" by now and leaves as
    // "API-retry-backoff". When only dashes were collected, nothing is left and the result is
    // empty.
    const auto first = slug.find_first_not_of('-');
    if (first == std::string::npos) return {};
    const auto last = slug.find_last_not_of('-');
    return slug.substr(first, last - first + 1);
}

std::string slugify_guidance_name(std::string_view text) {
    auto slug = slug_characters(text);
    return slug.empty() ? std::string("guidance") : slug;
}

} // namespace quillmark::storage::guidance
