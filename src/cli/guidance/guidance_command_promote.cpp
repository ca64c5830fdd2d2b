// `guidance promote`: a reviewed proposal read back from its tracker observation, stored as a
// sheet, the summaries it guides dropped, and the observation dismissed.
#include <fmt/format.h>

#include "analyze/run/tracker_exchange.h"
#include "cli/guidance/guidance_command.h"
#include "cli/guidance/guidance_command_steps.h"
#include "federation/brindlet/brindlet_client.h"
#include "federation/brindlet_from_config.h"
#include "storage/guidance/guidance_promotion.h"
#include "storage/guidance/guidance_proposal.h"

namespace quillmark::cli::guidance {

namespace sg = storage::guidance;

// Everything that depends on the tracker or on the proposal's form is settled before the index is
// opened. The observation is dismissed last, so a failed promotion leaves it in place for another
// attempt.
base::Result<std::string> run_promote(const GuidancePromoteArgs& args) {
    std::error_code ec;
    // Resolving the path fails when it does not exist, for example; the path is then used as
    // given.
    std::filesystem::path root = std::filesystem::canonical(args.path, ec);
    if (ec) root = args.path;
    const auto settings = analyze::run::load_emission_config(root, args.config).integrations.brindlet;
    auto client = QM_TRY_CTX(federation::brindlet_client_from_config(settings, root), "build Brindlet client");
    // A successful result without a client means that the integration is switched off, as opposed
    // to a client that could not be built, which is reported above.
    if (!client) return base::Error("Brindlet integration is disabled in quillmark.yaml");
    const std::string& id = args.observation_id;
    auto observation = QM_TRY_CTX(client->list_observations(id), fmt::format("read Brindlet observation {}", id));
    if (!observation) return base::Error(fmt::format("Brindlet observation {} not found", id));
    // An observation of another kind stops here, before anything is stored.
    auto proposal = QM_TRY_CTX(sg::parse_guidance_proposal(observation->detail),
                               fmt::format("Brindlet observation {} is not a Quillmark guidance proposal", id));

    auto conn = QM_TRY(open_guidance_db(root));
    auto promoted = sg::promote_guidance_proposal(conn, proposal, root);
    if (!promoted.ok()) {
        // A failure to build the sheet is passed on as it is, since the context added below speaks
        // of a write; other failures name the sheet that was to be stored.
        if (promoted.error().find<sg::PromotedSheetBuildFailed>()) return std::move(promoted).take_error();
        return std::move(promoted).take_error().context(
            fmt::format("write promoted guidance sheet {}", sg::promoted_sheet_id(proposal)));
    }
    // A reference into `promoted`, which lives until the report is complete.
    const std::string& sheet_id = promoted->sheet.id;
    // The sheet is stored either way; an observation left open only needs dismissing by hand.
    const bool dismissed = client->dismiss_observation(id, sg::kPromotionDismissReason).ok();
    // The count comes from the promotion itself, so no invalidator is run here as it is for
    // create, edit and delete.
    std::string report =
        fmt::format("Promoted observation {} to {}\n", id, sheet_id) + invalidated_line(promoted->invalidated_summaries);
    // A failed dismissal adds a line to the report but keeps the command successful, because the
    // sheet is already stored.
    if (!dismissed) report += fmt::format("Brindlet observation {} was promoted locally but could not be dismissed\n", id);
    return report;
}

} // namespace quillmark::cli::guidance
