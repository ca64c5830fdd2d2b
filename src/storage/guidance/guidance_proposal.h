// Guidance proposals: a sheet that a coding agent proposes, carried as a marked JSON block in a
// tracker observation's text until a person promotes it into a sheet.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "storage/guidance/guidance_sheet.h"

namespace quillmark::storage::guidance {

inline constexpr std::string_view kProposalBeginMarker = "BEGIN_QUILLMARK_GUIDANCE_PROPOSAL_V1";
inline constexpr std::string_view kProposalEndMarker = "END_QUILLMARK_GUIDANCE_PROPOSAL_V1";

struct GuidanceProposal {
    std::string entity_id;
    std::string content;
    std::string scope_level;
    std::vector<base::Json> match_rules;
    std::optional<std::string> name;
    bool pinned = false;
    std::optional<std::string> expires;

    bool operator==(const GuidanceProposal&) const = default;
};

// Entity id and content not blank, a scope level of the six (exactly), at least one rule.
base::Result<void> validate_guidance_proposal(const GuidanceProposal& proposal);

// The header line, a blank line, the begin marker, the pretty JSON and the end marker, each
// line ended by a line feed.
base::Result<std::string> render_guidance_proposal(const GuidanceProposal& proposal);

// The first begin marker anywhere in the text and the first end marker after it; the JSON
// between them, trimmed, must be one valid proposal.
base::Result<GuidanceProposal> parse_guidance_proposal(std::string_view text);

// The name and id of the sheet a proposal becomes: a slug of its name, else of its entity id.
std::string promoted_sheet_name(const GuidanceProposal& proposal);
std::string promoted_sheet_id(const GuidanceProposal& proposal);

// The sheet a promoted proposal becomes; nothing is stored here.
base::Result<NewGuidanceSheet> sheet_from_proposal(const GuidanceProposal& proposal, std::string_view authored_at);

// ASCII letters (case kept), digits, ".", "-" and "_" copied; any run of other characters as
// one "-"; "-" trimmed at both ends. May be empty.
std::string slug_characters(std::string_view text);

// slug_characters, or "guidance" when nothing is left.
std::string slugify_guidance_name(std::string_view text);

} // namespace quillmark::storage::guidance
