// A plug-in's standard output: the frames the host cuts from it, each decoded as a JSON-RPC
// response and its result as every record a plug-in sends back, checked as the host checks them.
#include <set>
#include <string>

#include "base/json/json.h"
#include "fuzz_input.h"
#include "plugin/records/protocol_records.h"
#include "plugin/records/record_checks.h"
#include "plugin/wire/frame.h"
#include "plugin/wire/jsonrpc.h"

using namespace quillmark;
namespace records = plugin::records;

namespace {

// Cuts frames from the input, parses each as a response and runs every result through the
// initialize and analyze_file decoders, whatever request it might have answered. Entities are
// handled before call sites, because the ids of those that pass their check form the accepted set
// that call sites are validated against. A record that fails to decode is skipped and the rest
// still run.
void decode_result(const base::Json& result) {
    (void)records::decode_initialize_result(result);
    auto analyzed = records::decode_analyze_file_result(result);
    if (!analyzed.ok()) return;
    std::set<std::string, std::less<>> accepted;
    for (const auto& json : analyzed->entities) {
        auto entity = records::decode_raw_entity(json);
        if (!entity.ok()) continue;
        if (!records::check_entity_fields(*entity)) accepted.insert(entity->id);
    }
    for (const auto& json : analyzed->edges) {
        auto edge = records::decode_raw_edge(json);
        if (edge.ok()) (void)records::check_edge_fields(*edge);
    }
    for (auto& finding : analyzed->findings) (void)records::validate_finding(std::move(finding), "QKRN-FUZZ-", "a.py");
    for (const auto& site : analyzed->stats.unresolved_call_sites)
        (void)records::validate_unresolved_call_site(site, accepted, 4096);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = plugin::wire::BufferedReader::over_string(std::string(fuzz::as_text(data, size)));
    for (;;) {
        auto frame = plugin::wire::read_frame(input, plugin::wire::kFrameCeiling);
        // A failed read, as at the end of the input, ends the run. A frame that was read but does
        // not parse is only skipped, since the reader has already moved past it.
        if (!frame.ok()) break;
        auto response = plugin::wire::parse_response(*frame);
        if (!response.ok()) continue;
        if (const auto* result = std::get_if<base::Json>(&response->outcome)) decode_result(*result);
    }
    return 0;
}
