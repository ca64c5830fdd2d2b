// The checks a request's header meets before it is routed: that it is addressed to this server
// under a loopback name (so a web page whose name was rebound to 127.0.0.1 cannot read the
// index through the user's browser), that a browser's Origin is such a name too, and that its
// framing is one this server reads (one Host, no transfer coding but chunked).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/url/url.h"
#include "http/exchange/response.h"

namespace quillmark::http {

// The address the listener is bound to. No host: a wildcard bind, reached under any name of the
// machine (and authenticated, since only loopback binds may go without a token), so no name is
// refused.
struct BoundAddress {
    std::optional<base::UrlHost> host;
    std::uint16_t port = 0;
};

// "127.0.0.1" or "::1" as an endpoint writes its address; nothing for an unspecified address.
BoundAddress bound_address(std::string_view address_text, bool unspecified, std::uint16_t port);

// The fields of a request header these checks read, each value as received, in order.
struct RequestHead {
    unsigned version = 11; // 11 for HTTP/1.1
    std::vector<std::string_view> hosts;
    std::vector<std::string_view> origins;
    std::vector<std::string_view> transfer_encodings;
};

// The error answer for a request refused on its header, or nothing. No Host or several (HTTP/1.1)
// and a Host that is no host give 400; a transfer coding other than exactly "chunked" gives 501;
// a Host or an Origin that is not 127.0.0.1, localhost, [::1] or the bound address with the bound
// port gives 403. A Host without a port is taken for its name alone: a rebound name is never a
// loopback one. Every refusal closes the connection.
std::optional<HttpResponse> refuse_request_head(const RequestHead& head, const BoundAddress& bound);

} // namespace quillmark::http
