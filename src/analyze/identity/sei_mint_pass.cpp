// The mint pass in its fixed order: snapshot, match, orphans, bindings, deletion facts,
// guidance orphans. The identity store is read once; everything after is in memory.
#include "analyze/identity/sei_mint_pass.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "analyze/identity/deletion_facts.h"
#include "analyze/identity/guidance_orphan_scan.h"
#include "analyze/post_commit/post_commit_connection.h"
#include "base/time/time.h"
#include "federation/renames/rename_hints.h"
#include "storage/sei/sei_reads.h"

namespace quillmark::analyze::identity {

namespace {

namespace cmd = storage::writer::cmd;
using storage::sei::LineageEventKind;

using Kind = CarriedBinding::Kind;

std::optional<LineageEventKind> lineage_event(const std::optional<CarriedBinding>& carried) {
    if (!carried) return LineageEventKind::Born;
    if (carried->kind == Kind::LocatorChanged) return LineageEventKind::LocatorChanged;
    if (carried->kind == Kind::Moved) return LineageEventKind::Moved;
    return std::nullopt;
}

// The identity inputs in locator order, the last input of a locator standing for it.
std::vector<std::uint32_t> ordered_inputs(const IdentityRecords& records) {
    std::vector<std::pair<std::string_view, std::uint32_t>> keyed;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records.has_use(i, IdentityRecords::kIdentityInput))
            keyed.emplace_back(records.locator(i), static_cast<std::uint32_t>(i));
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::uint32_t> ordered;
    ordered.reserve(keyed.size());
    for (std::size_t i = 0; i < keyed.size(); ++i)
        if (i + 1 == keyed.size() || keyed[i + 1].first != keyed[i].first) ordered.push_back(keyed[i].second);
    return ordered;
}

base::Result<storage::sei::BindingSnapshot> read_snapshot(post_commit::RunReader* reader) {
    storage::Connection* conn =
        QM_TRY_CTX(post_commit::read_connection(reader), "open read connection for SEI mint pass");
    return storage::sei::alive_bindings_snapshot(*conn);
}

using SeiLocators = std::unordered_map<std::string_view, std::string_view>;

std::optional<std::string_view> former_locator(const SeiLocators& sei_to_locator, std::string_view sei) {
    auto it = sei_to_locator.find(sei);
    if (it == sei_to_locator.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> text_of(std::optional<std::string_view> view) {
    if (!view) return std::nullopt;
    return std::string(*view);
}

// The pass's binding commands go to the writer in groups, each performed in one transaction
// instead of a commit per command; a bound keeps one transaction from growing without limit.
constexpr std::size_t kGroupCommands = 4096;
// The most commands one entity sends: its signature, its binding and its lineage event.
constexpr std::size_t kLargestUnit = 3;

// Sends commands in chunks of one group, each chunk one transaction, and reads a chunk's replies
// in order while the next chunk is performed: the first failure ends the pass with the label of
// its command, and nothing later of the group is performed. A chunk goes to the writer in bundles
// (storage::writer::BundledSends), so the hand-over and the writer's wake-up are paid once a
// bundle rather than once a command.
//
// A chunk, and each bundle of it, ends only where the commands of one entity (or of one orphan)
// end. The writer commits the group's transaction at the chunk's end, and also whenever the next
// bundle is 5 ms late; a run killed after such a commit then leaves every binding with its
// lineage event. Cut at fixed counts, a commit could fall between an entity's binding and its
// birth, and a kill right after it left a binding the next run carries and never records as born.
class GroupedCommands {
public:
    explicit GroupedCommands(storage::writer::WriterSender& writer) : m_writer(writer) {}

    // `label` names the command in the pass's failure; a constant text, kept past the call.
    template <class C, std::size_t N>
    void send(C command, const char (&label)[N]) {
        // Handed over only as the next entity begins, so that the chunk's last bundle is never
        // empty and its last command still ends the group.
        if (std::exchange(m_bundle_full, false)) m_current.sends.finish(false);
        m_current.sends.add(std::move(command));
        m_current.labels.push_back(label);
    }

    // After the last command of one entity or orphan: the chunk ends here once it is full, and
    // the bundle once the next entity's commands might not fit in it.
    base::Result<void> end_unit() {
        if (m_current.labels.size() < kGroupCommands) {
            m_bundle_full = m_current.sends.unsent() + kLargestUnit > storage::writer::kBundleCommands;
            return base::ok();
        }
        m_bundle_full = false;
        // The chunk's last command ends its transaction. The replies of the chunk before it are
        // read only now, while the writer performs this one; after a failure there the writer
        // has skipped this chunk, since every chunk belongs to the one group.
        m_current.sends.finish(true);
        Chunk previous = std::exchange(m_previous, std::exchange(m_current, Chunk(m_writer, m_group)));
        return read(previous);
    }

    // Sends what is collected as its chunk's last, then waits for every reply still to come.
    base::Result<void> flush() {
        m_bundle_full = false;
        m_current.sends.finish(true);
        Chunk previous = std::exchange(m_previous, Chunk(m_writer, m_group));
        Chunk last = std::exchange(m_current, Chunk(m_writer, m_group));
        auto first = read(previous);
        auto second = read(last); // every reply is read, so none is left behind
        if (!first.ok()) return first;
        return second;
    }

private:
    struct Chunk {
        Chunk(const storage::writer::WriterSender& writer, const storage::writer::CommandGroup& group)
            : sends(writer, group) {}
        storage::writer::BundledSends sends;
        std::vector<std::string_view> labels;
    };

    static base::Result<void> read(Chunk& chunk) {
        std::optional<base::Error> first;
        for (std::size_t i = 0; i < chunk.labels.size(); ++i) {
            auto reply = storage::writer::WriterSender::unpack<void>(chunk.sends.wait(i));
            if (!reply.ok() && !first) first = std::move(reply).take_error().context(std::string(chunk.labels[i]));
        }
        if (first) return std::move(*first);
        return base::ok();
    }

    storage::writer::WriterSender& m_writer;
    // One group for the whole pass: a chunk's last command commits its transaction, and a failure
    // anywhere leaves every later command unperformed.
    const storage::writer::CommandGroup m_group = storage::writer::new_command_group();
    Chunk m_current{m_writer, m_group};  // the chunk being sent
    bool m_bundle_full = false;          // the current bundle goes before the next command
    Chunk m_previous{m_writer, m_group}; // the chunk sent before it, its replies not yet read
};

SeiLocators sei_locators(const storage::sei::BindingSnapshot& snapshot) {
    SeiLocators sei_to_locator;
    sei_to_locator.reserve(snapshot.size());
    for (const auto& [locator, binding] : snapshot) sei_to_locator.emplace(binding.sei, locator);
    return sei_to_locator;
}

} // namespace

base::Result<SeiMintPlan> plan_sei_mint(const SeiMintInputs& inputs) {
    SeiMintPlan plan;
    plan.snapshot = std::make_unique<const storage::sei::BindingSnapshot>(QM_TRY(read_snapshot(inputs.reader)));
    const storage::sei::BindingSnapshot& snapshot = *plan.snapshot;
    const IdentityRecords& records = inputs.inputs;
    const std::vector<std::uint32_t> ordered = ordered_inputs(records);

    std::vector<std::string_view> present;
    present.reserve(ordered.size() + inputs.unchanged_file_locators.size());
    for (std::uint32_t i : ordered) present.push_back(records.locator(i));
    for (const std::string& locator : inputs.unchanged_file_locators) present.push_back(locator);
    const CurrentLocators current(std::move(present));

    // The hints map the identity store's locators to where their modules and files now lie.
    std::vector<std::string> prior_locators;
    prior_locators.reserve(snapshot.size());
    for (const auto& [locator, binding] : snapshot) prior_locators.push_back(locator);
    const auto hints = federation::select_rename_source(inputs.project_root, inputs.vosel_url, inputs.previous_commit,
                                                        inputs.analyzed_commit, prior_locators);
    prior_locators = {};

    const SeiLocators sei_to_locator = sei_locators(snapshot);
    const SeiMatcher matcher(snapshot, current, hints);
    std::unordered_set<std::string_view> claimed;
    std::unordered_set<std::string_view> moved_away;
    std::vector<SeiAssignment>& assignments = plan.assignments;
    assignments.reserve(ordered.size());
    for (std::uint32_t i : ordered) {
        const IdentityRecords::Record input = records.record(i);
        std::optional<CarriedBinding> carried = matcher.match(input.locator, input.body_hash, input.signature);
        if (carried) {
            const std::string& sei = carried->binding->sei;
            if (!claimed.insert(sei).second) {
                carried.reset();
            } else if (lineage_event(carried)) {
                if (auto former = former_locator(sei_to_locator, sei)) moved_away.insert(*former);
            }
        }
        assignments.push_back(SeiAssignment{i, carried});
    }

    for (const auto& [locator, binding] : snapshot)
        if (!current.contains(locator) && !moved_away.contains(locator)) plan.orphans.push_back(binding.sei);
    std::sort(plan.orphans.begin(), plan.orphans.end());
    return plan;
}

namespace {

// The deletion fact of each locator of `deleted`, its summaries invalidated, and the guidance
// sheets it leaves without a target; the number of facts written.
base::Result<std::uint64_t> persist_deletion_facts(const SeiMintInputs& inputs, const std::vector<std::string>& deleted,
                                                   storage::writer::WriterSender& writer, const std::string& now) {
    if (deleted.empty()) return std::uint64_t{0};
    std::uint64_t written = 0;
    for (const std::string& locator : deleted) {
        auto finding = entity_deleted_finding(locator, inputs.run_id, now);
        const std::string id = finding.id;
        QM_TRY(writer.request(cmd::PersistPostRunFinding{std::move(finding)})
                   .with_context([&] { return fmt::format("PersistPostRunFinding {}", id); }));
        ++written;
        QM_TRY(writer.request(cmd::InvalidateSummaryCacheForEntity{locator})
                   .with_context([&] { return fmt::format("InvalidateSummaryCacheForEntity {}", locator); }));
    }
    const std::unordered_set<std::string> deleted_set(deleted.begin(), deleted.end());
    return written + QM_TRY(scan_guidance_orphans(*inputs.reader, deleted_set, inputs.run_id, now, writer));
}

} // namespace

base::Result<SeiMintSummary> run_sei_mint_pass(const SeiMintInputs& inputs, storage::writer::WriterSender& writer) {
    return run_sei_mint_pass(inputs, QM_TRY(plan_sei_mint(inputs)), writer);
}

base::Result<SeiMintSummary> run_sei_mint_pass(const SeiMintInputs& inputs, SeiMintPlan plan,
                                               storage::writer::WriterSender& writer) {
    const IdentityRecords& records = inputs.inputs;
    const SeiLocators sei_to_locator = sei_locators(*plan.snapshot);
    const std::vector<std::string>& orphans = plan.orphans;
    const std::string now = base::now_instant_text();
    SeiMintSummary summary;
    std::vector<std::string> deleted;
    for (const std::string& sei : orphans)
        if (auto former = text_of(former_locator(sei_to_locator, sei))) deleted.push_back(*former);
    std::sort(deleted.begin(), deleted.end());
    deleted.erase(std::unique(deleted.begin(), deleted.end()), deleted.end());
    // The deletion facts go first: a binding once orphaned is no longer the next run's to orphan,
    // so facts written after it would be lost for good to a kill in between. Written before, a
    // kill leaves the bindings alive, and the next run orphans them and writes the facts again
    // under the same ids.
    summary.deletion_findings = QM_TRY(persist_deletion_facts(inputs, deleted, writer, now));
    GroupedCommands groups(writer);
    for (const std::string& sei : orphans) {
        auto former = text_of(former_locator(sei_to_locator, sei));
        groups.send(cmd::OrphanSeiBinding{sei, inputs.run_id, now}, "OrphanSeiBinding");
        groups.send(cmd::AppendSeiLineage{sei, LineageEventKind::Orphaned, former, std::nullopt, inputs.run_id, now},
                    "AppendSeiLineage(orphaned)");
        QM_TRY(groups.end_unit());
    }
    QM_TRY(groups.flush());
    summary.orphaned = orphans.size();

    for (const SeiAssignment& a : plan.assignments) {
        const IdentityRecords::Record input = records.record(a.record);
        std::string locator(input.locator);
        std::optional<std::string> signature = text_of(input.signature);
        std::string sei = a.carried ? a.carried->binding->sei : storage::sei::mint_sei(locator, inputs.run_id);
        const std::optional<LineageEventKind> event = lineage_event(a.carried);
        std::optional<std::string> old_locator;
        if (event && *event != LineageEventKind::Born) old_locator = text_of(former_locator(sei_to_locator, sei));
        // Each text goes by move into the last command that holds it: a full run sends three
        // commands for each of its entities, and their copies are most of what the pass allocates.
        groups.send(cmd::SetEntitySignature{locator, signature}, "SetEntitySignature");
        groups.send(cmd::UpsertSeiBinding{event ? sei : std::move(sei), event ? locator : std::move(locator),
                                          input.body_hash, std::move(signature), storage::sei::BindingStatus::Alive,
                                          inputs.run_id, inputs.run_id, now},
                    "UpsertSeiBinding");
        if (event)
            groups.send(cmd::AppendSeiLineage{std::move(sei), *event, std::move(old_locator), std::move(locator),
                                              inputs.run_id, now},
                        "AppendSeiLineage");
        QM_TRY(groups.end_unit());
        if (a.carried)
            ++summary.carried;
        else
            ++summary.minted;
    }
    QM_TRY(groups.flush());

    return summary;
}

} // namespace quillmark::analyze::identity
