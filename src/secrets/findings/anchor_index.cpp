// The anchor index, finding ids and anchor content hashes.
#include "secrets/findings/anchor_index.h"

#include "base/ids/hash.h"
#include "base/log/log.h"

namespace quillmark::secrets {

namespace {

// Maps entity source paths to entity ids and derives the ids and hashes that findings are stored
// with. Both builders run the same loop and differ only in the key function, which either resolves
// the path or takes it as given. They add to the index passed in without clearing it, so entries
// from an earlier call take part in the precedence between modules and other entities.
template <class KeyOf>
void index_anchors(AnchorIndex& index, std::span<const storage::EntityRecord> entities, const KeyOf& key_of) {
    for (const storage::EntityRecord& entity : entities) {
        if (!entity.source_file_path) continue;
        std::filesystem::path key = key_of(std::filesystem::path(*entity.source_file_path));
        // For one path, function `a`, module `b`, module `c`, function `d` in that order leave
        // `c`: each module overwrites, and `d` finds the entry taken.
        if (entity.kind == "module")
            index.insert_or_assign(std::move(key), entity.id);
        else
            index.try_emplace(std::move(key), entity.id);
    }
}

} // namespace

void build_anchor_index(AnchorIndex& index, std::span<const storage::EntityRecord> entities) {
    index_anchors(index, entities, [](const std::filesystem::path& path) { return canonical_scan_path(path); });
}

void build_canonical_anchor_index(AnchorIndex& index, std::span<const storage::EntityRecord> entities) {
    index_anchors(index, entities, [](std::filesystem::path path) { return path; });
}

std::string finding_id(std::string_view anchor_id, std::string_view rule_id, std::string_view fingerprint) {
    base::Blake3Hasher hasher;
    // The NULs keep the parts apart, so "ab" with "c" and "a" with "bc" hash differently. The
    // explicit length of 1 is needed because a view made from the bare literal would be empty.
    hasher.update(anchor_id).update(std::string_view("\0", 1)).update(rule_id).update(std::string_view("\0", 1));
    hasher.update(fingerprint);
    return "core:finding:secret:" + hasher.hex();
}

std::optional<std::string> file_content_hash(const std::filesystem::path& path) {
    auto hash = base::blake3_file_hex(path);
    if (hash.ok()) return std::move(hash).value();
    base::log::warn("quillmark::secret_scan::anchors",
                    "secret-scan finding-anchor: content-hash read failed; entity briefing-block lookups may fail for "
                    "this path because the finding anchor will land without a content_hash",
                    {{"path", path_text(path)}, {"error", hash.error().joined()}});
    return std::nullopt;
}

} // namespace quillmark::secrets
