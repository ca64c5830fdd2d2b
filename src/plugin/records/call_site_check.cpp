// Accepting one unresolved call site of a file: a caller accepted in the same reply and a
// byte range that is non-empty and inside the analysed file.
#include <fmt/format.h>

#include "plugin/records/record_checks.h"

namespace quillmark::plugin::records {

std::optional<std::string> validate_unresolved_call_site(const UnresolvedCallSite& site,
                                                         const std::set<std::string, std::less<>>& accepted_ids,
                                                         std::optional<std::uint64_t> file_length) {
    if (!accepted_ids.contains(site.caller_entity_id)) return "caller entity was not accepted for this file";
    if (site.site_ordinal < 0) return "site_ordinal is negative";
    if (site.source_byte_start < 0) return "source_byte_start is negative";
    if (site.source_byte_start >= site.source_byte_end) return "source byte range is empty or reversed";
    // The end is above a non-negative start here, so it converts without loss.
    if (file_length && static_cast<std::uint64_t>(site.source_byte_end) > *file_length)
        return "source byte range exceeds analyzed file length";
    if (site.callee_expr.empty()) return "callee_expr is empty";
    if (site.callee_expr.size() > kMaxCalleeExprBytes) return fmt::format("callee_expr exceeds {} bytes", kMaxCalleeExprBytes);
    return std::nullopt;
}

} // namespace quillmark::plugin::records
