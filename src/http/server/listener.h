// The listening socket of the HTTP read API, made close-on-exec from the start (Asio sets
// neither that nor, on our request, SO_REUSEPORT, which would hide a port already in use).
#pragma once

#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/errors/result.h"
#include "config/mcp_config/socket_address.h"

namespace quillmark::http {

struct BoundListener {
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::ip::tcp::endpoint local;
};

// Binds `address`; a derived bind whose port is in use falls back to 127.0.0.1 with a port the
// system picks. The errors read "bind HTTP read API on {}: {}", "bind HTTP read API ephemeral
// fallback: {}" and "read HTTP read API local addr: {}".
base::Result<BoundListener> bind_listener(const boost::asio::any_io_executor& executor,
                                          const config::SocketAddress& address, bool derived);

// "127.0.0.1:9437", "[::1]:9437".
std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint);
bool endpoint_is_loopback(const boost::asio::ip::tcp::endpoint& endpoint);

} // namespace quillmark::http
