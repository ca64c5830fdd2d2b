// Adding the facet and signal members to a catalogue result.
#include "mcp/tools/shared/paging/facet_keys.h"

#include <string_view>
#include <utility>

namespace quillmark::mcp::tools {
namespace {

void insert_member(base::Json& result, std::string_view key, base::Json value) {
    if (!result.is_object()) return;
    result[std::string(key)] = std::move(value);
}

} // namespace

void insert_facet_key(base::Json& result, base::Json facet) { insert_member(result, "facet", std::move(facet)); }

void insert_signal_key(base::Json& result, base::Json signal) { insert_member(result, "signal", std::move(signal)); }

} // namespace quillmark::mcp::tools
