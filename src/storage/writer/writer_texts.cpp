// Value forms of the writer's diagnostics.
#include "storage/writer/writer_texts.h"

#include <fmt/format.h>

#include "base/json/json.h"

namespace quillmark::storage::writer {

std::string quote_debug(std::string_view text) { return base::debug_quote(text); }

// The Some(...) wrapper keeps a present text that is empty or reads None distinct from an absent
// one.
std::string debug_option(const std::optional<std::string>& value) {
    if (!value) return "None";
    return fmt::format("Some({})", quote_debug(*value));
}

// Tests presence, not the number, so a stored 0 gives Some(0).
std::string debug_option(const std::optional<std::int64_t>& value) {
    if (!value) return "None";
    return fmt::format("Some({})", *value);
}

std::string quoted_list(std::span<const std::string_view> texts) {
    std::string out = "[";
    // The separator goes before every element but the first, so an empty span yields [].
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ", ";
        out += quote_debug(texts[i]);
    }
    out += "]";
    return out;
}

std::string failure_stats(std::string_view reason) {
    // Building the object through the JSON library escapes quotes or backslashes in the reason.
    base::Json stats = base::Json::object();
    stats["failure_reason"] = std::string(reason);
    return base::dump_compact(stats);
}

} // namespace quillmark::storage::writer
