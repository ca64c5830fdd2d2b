// The search text indexes of the process, one per index file, each answering for one state of
// its file. Every connection to a file shares its index; nothing is written to the file.
#pragma once

#include <filesystem>
#include <memory>
#include <thread>

#include "storage/query/search_index/entity_search_index.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::query::search_index {

enum class BuildPolicy {
    // Build once the file is seen in the same state twice in a row, so that searches beside a
    // writing run never pay for builds that the next commit makes useless.
    WhenSeenTwice,
    Now,
};

// The index that answers for the file as the connection's open read transaction sees it,
// built according to `policy` when missing or out of date; null when there is none (a file
// without a name, a state that cannot be told apart, a build that failed or runs elsewhere).
// The caller holds a read transaction across this call and every read the answer guides.
std::shared_ptr<const EntityTextIndex> current_index(Connection& conn, BuildPolicy policy);

// Builds one file's index on a thread of its own, so that no search pays for it: once at start,
// and again whenever a search finds it missing for a state seen twice in a row (the
// `WhenSeenTwice` builds). Until it is ready, searches of that file answer from SQL alone.
// Ending it interrupts a build under way and joins the thread.
class BackgroundBuilds {
public:
    static Result<std::unique_ptr<BackgroundBuilds>> start(const std::filesystem::path& index_path);
    ~BackgroundBuilds();
    BackgroundBuilds(const BackgroundBuilds&) = delete;
    BackgroundBuilds& operator=(const BackgroundBuilds&) = delete;

    struct State;

private:
    explicit BackgroundBuilds(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

} // namespace quillmark::storage::query::search_index
