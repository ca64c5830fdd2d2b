// Bytes a client sends the read API: the request parsed as the server parses it, then routed,
// its path parameters and query read, its authentication headers checked and its body read as
// every request record.
#include <boost/asio/buffer.hpp>

#include "fuzz_input.h"
#include "http/auth/auth.h"
#include "http/exchange/path_param.h"
#include "http/exchange/query_string.h"
#include "http/exchange/record_reader.h"
#include "http/routes/router.h"
#include "http/server/connection.h"
#include "http_specs.h"

using namespace quillmark;

namespace {

// Feeds raw bytes to the Beast request parser and passes what it yields to the router, the query
// readers, the header checks and the record readers. Their results are dropped, since the run only
// looks for crashes. The parser owns the request, so the string views taken from it stay valid
// until the run ends. Routing and header checks need a finished header, and the body readers need
// a finished message.
std::optional<std::string_view> header(const http::RequestParser::value_type& request, std::string_view name) {
    auto it = request.find(name);
    if (it == request.end()) return std::nullopt;
    return it->value();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    http::RequestParser parser;
    // Without eager mode, put would stop at the end of the header instead of going on into the
    // body.
    parser.eager(true);
    parser.body_limit(1 << 20);
    boost::beast::error_code ec;
    boost::asio::const_buffer rest(data, size);
    while (rest.size() > 0 && !parser.is_done()) {
        std::size_t used = parser.put(rest, ec);
        // The whole input is already in rest, so a parser that needs more will never get it and
        // the loop has to end.
        if (ec == boost::beast::http::error::need_more) break;
        if (ec || used == 0) break;
        rest += used;
    }
    if (!parser.is_header_done()) return 0;
    const auto& request = parser.get();
    std::string_view target = request.target();
    std::size_t mark = target.find('?');
    // For "/a?b=1" mark is 2, so the path is "/a" and the query "b=1". With no "?" mark is npos,
    // and substr takes the whole target as the path.
    http::RouteMatch match = http::match_route(request.method_string(), target.substr(0, mark));
    for (const auto& param : match.params) (void)http::decode_path_param(param);
    if (mark != std::string_view::npos) {
        std::string_view query = target.substr(mark + 1);
        (void)http::read_resolve_file_query(query);
        (void)http::read_linkage_query(query);
        (void)http::read_taint_fact_query(query);
    }
    (void)http::usable_header_value(header(request, "x-brindlet-actor"));
    (void)http::bearer_accepts(http::Secret("fuzz-token"), header(request, "authorization"));
    (void)http::read_hmac_claim(header(request, "x-kest-component"), header(request, "x-kest-timestamp"),
                                header(request, "x-kest-nonce"));
    if (!parser.is_done()) return 0;
    std::optional<std::string> body = request.body();
    for (const http::RecordSpec* spec : fuzz::kHttpRecordSpecs)
        (void)http::read_body_record(header(request, "content-type"), body, {}, *spec);
    return 0;
}
