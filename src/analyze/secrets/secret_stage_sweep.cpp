// The last pass after a completed commit: the secret findings the full scan no longer reproduces.
#include "analyze/secrets/secret_stage.h"

namespace quillmark::analyze::secrets {

ScopedSweep run_scoped_secret_sweep(const SecretStage& stage, storage::writer::WriterSender& writer,
                                    std::string_view run_id, bool resumed, std::uint64_t source_walk_skipped) {
    // A resumed run has not scanned what the interrupted one stored, and a walk that skipped
    // entries may have missed files whose findings still hold: neither may retire anything.
    if (resumed || source_walk_skipped > 0) return {};
    // The sweep logs its count or its failure itself; a failure never changes the run.
    auto retired = quillmark::secrets::sweep_scoped_secret_findings(writer, run_id, stage.outcome);
    if (!retired.ok()) return ScopedSweep{true, std::nullopt};
    return ScopedSweep{true, *retired};
}

} // namespace quillmark::analyze::secrets
