// The run's side of the secret findings: an anchor entity for every file that needs one, the
// findings stored through the writer, and the sweep that retires what the scan no longer finds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "secrets/scan/scan_pass.h"
#include "storage/writer/findings_write.h"
#include "storage/writer/writer_channel.h"

namespace quillmark::secrets {

// What the run knows when it stores the findings.
struct SecretStoreContext {
    std::filesystem::path project_root;
    std::string run_id;
    std::string started_at; // created_at and updated_at of what is written
    std::optional<std::string> analyzed_commit;
    std::string tool_version; // the program's version
};

// The finding row of `finding`, attached to `anchor_id`; its id is finding_id of the anchor, the
// rule and the fingerprint, and its evidence the metadata as compact JSON with sorted keys.
storage::FindingRecord secret_finding_record(const SecretFinding& finding, std::string_view anchor_id,
                                             const SecretStoreContext& context);

// The "core:file:<display path>" entity of a file that has no entity of its own: marked
// `finding_anchor`, and `briefing_blocked` when the scan blocked the file.
storage::writer::cmd::InsertEntity secret_anchor_entity(const std::filesystem::path& canonical,
                                                        const SecretScanOutcome& outcome,
                                                        const SecretStoreContext& context);

// Sends the anchor entity of `canonical` and enters it into the outcome's anchor index. Fails
// with "InsertEntity for secret finding anchor {}" (the entity id).
base::Result<void> insert_secret_finding_anchor(const std::filesystem::path& canonical, SecretScanOutcome& outcome,
                                                storage::writer::WriterSender& writer,
                                                const SecretStoreContext& context);

// Anchors every finding file and every dotenv file that has none (sorted paths), then stores
// the findings in scan order. The first failure ends it: "anchor secret finding for {}" for a
// path without an anchor, "InsertFinding {}" (the finding id) for a refused row.
base::Result<void> persist_secret_findings(SecretScanOutcome& outcome, storage::writer::WriterSender& writer,
                                           const SecretStoreContext& context);

// The four secret rule ids, in the order the sweep names them.
std::vector<std::string> secret_rule_ids();

// After the commit: deletes the open, untracked secret findings of earlier runs on the paths the
// scan covered; answers how many went. Logs the count, or the failure (which the caller treats
// as a warning: the run is already committed).
base::Result<std::uint64_t> sweep_scoped_secret_findings(storage::writer::WriterSender& writer, std::string_view run_id,
                                                         const SecretScanOutcome& outcome);

} // namespace quillmark::secrets
