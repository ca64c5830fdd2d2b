// A tracker that answers from a table of files, fails one path, and counts how often each file
// is asked for; and a taint finding that names one qualified name.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "federation/brindlet/brindlet_api.h"

namespace quillmark::mcp::testing {

// The name sits at metadata.tarnwick.qualname. It corresponds to the last part of an entity id, so
// named("a.f") speaks for py:function:a.f. Rule and message are the same in each finding, so only
// the name tells two of them apart.
inline federation::brindlet::TarnwickFinding named(const std::string& qualname) {
    federation::brindlet::TarnwickFinding f;
    f.rule_id = "taint";
    f.message = "tainted flow";
    f.metadata = base::Json{{"tarnwick", {{"qualname", qualname}}}};
    return f;
}

class FakeTracker : public federation::brindlet::BrindletApi {
public:
    // Keyed by the exact path text, with no normalising here: a caller that asks for "src/./a.py"
    // misses the entry for "src/a.py".
    std::map<std::string, std::vector<federation::brindlet::TarnwickFinding>> files;
    std::string failing_path;
    // Mutable because the lookup that counts is const. Tests read it to prove how often a file was
    // asked for, or that it was not asked for at all.
    mutable std::map<std::string, int> asked;

    base::Result<std::vector<federation::brindlet::TarnwickFinding>> findings_for_file(std::string_view path) const override {
        // Counted before the failure check, so a request that ends in the error is counted too.
        ++asked[std::string(path)];
        if (path == failing_path) return base::Error("Brindlet returned HTTP 502: bad gateway");
        auto found = files.find(std::string(path));
        // A file missing from the table has no findings, which is a successful answer and distinct
        // from the error above.
        if (found == files.end()) return std::vector<federation::brindlet::TarnwickFinding>{};
        return found->second;
    }
    // The lookups these tests never make.
    base::Result<std::vector<federation::brindlet::EntityAssociation>> entity_associations(std::string_view) const override {
        return std::vector<federation::brindlet::EntityAssociation>{};
    }
    base::Result<std::optional<federation::brindlet::IssueDetail>> issue_detail(std::string_view) const override {
        return std::optional<federation::brindlet::IssueDetail>();
    }
    // The two calls that would change something return errors, while the unused reads return empty
    // successes.
    base::Result<federation::brindlet::ObservationCreateResponse> create_observation(federation::brindlet::NewObservation) const override {
        return base::Error("not available in this fake");
    }
    base::Result<std::optional<federation::brindlet::ObservationRecord>> list_observations(std::string_view) const override {
        return std::optional<federation::brindlet::ObservationRecord>();
    }
    base::Result<void> dismiss_observation(std::string_view, std::string_view) const override {
        return base::Error("not available in this fake");
    }
};

} // namespace quillmark::mcp::testing
