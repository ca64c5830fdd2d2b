// Whether the index still stands as a connection last saw it: commits of other connections move
// PRAGMA data_version, the connection's own writes its change count. Rows a connection writes
// to its temporary derived tables are left out, so building one does not make the index look
// changed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <optional>
#include <utility>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage {

struct IndexVersion {
    std::int64_t data_version = 0;
    std::int64_t own_changes = 0;
    bool operator==(const IndexVersion&) const = default;
};

Result<IndexVersion> index_version(Connection& conn);

// A value derived from the index, kept with the connection while the index is unchanged.
template <class T>
struct VersionedMemo {
    std::optional<IndexVersion> version;
    std::shared_ptr<const T> value;
};

// The kept value of type T while the index version is the one it was made at; else
// `make(conn)` (a Result<T>) afresh, kept when `keep(value)` holds. The version is read before
// `make` runs, so a commit landing meanwhile only causes one more rebuild. A version that
// cannot be read keeps nothing.
template <class T, class Make, class Keep>
Result<std::shared_ptr<const T>> memoised(Connection& conn, Make&& make, Keep&& keep) {
    auto version = index_version(conn);
    VersionedMemo<T>& slot = conn.memo<VersionedMemo<T>>();
    if (version.ok() && slot.value && slot.version == version.value()) return slot.value;
    slot = {};
    T fresh = QM_TRY(std::forward<Make>(make)(conn));
    auto shared = std::make_shared<const T>(std::move(fresh));
    if (version.ok() && std::forward<Keep>(keep)(*shared)) slot = {version.value(), shared};
    return shared;
}

// Values of type T derived from the index, one per key, kept with the connection while the
// index is unchanged: a whole-project answer (dead code, import cycles, a facet's members) made
// once for each set of arguments that shapes it, then paged from.
template <class T>
struct KeyedMemo {
    std::optional<IndexVersion> version;
    std::map<std::string, std::shared_ptr<const T>, std::less<>> values;
};

// How many keys of one type a connection keeps; past it every kept answer of the type is dropped.
// A whole-project answer over a 17,000-file index holds up to 18 MB (the coupling ranking), and
// agents page through a few argument sets at a time.
inline constexpr std::size_t kKeyedMemoKeys = 4;

// The kept value of type T for `key` while the index version is the one it was made at; else
// `make(conn)` (a Result<T>) afresh, kept for that version. A change of the index drops every
// key of the type at once. A version that cannot be read keeps nothing.
template <class T, class Make>
Result<std::shared_ptr<const T>> memoised_for_key(Connection& conn, std::string_view key, Make&& make) {
    auto version = index_version(conn);
    KeyedMemo<T>& slot = conn.memo<KeyedMemo<T>>();
    if (version.ok() && slot.version == version.value()) {
        if (auto kept = slot.values.find(key); kept != slot.values.end()) return kept->second;
    } else {
        slot = {};
    }
    T fresh = QM_TRY(std::forward<Make>(make)(conn));
    auto shared = std::make_shared<const T>(std::move(fresh));
    if (!version.ok()) return shared;
    if (slot.values.size() >= kKeyedMemoKeys) slot.values.clear();
    slot.version = version.value();
    slot.values.emplace(std::string(key), shared);
    return shared;
}

} // namespace quillmark::storage
