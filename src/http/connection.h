// One accepted HTTP/1.1 connection: its stream, read buffer and the parser of the request
// being read. Shared by the connection's session and the requests it runs, so a request that
// is abandoned after its time-out can still finish its own step safely.
#pragma once

#include <atomic>
#include <optional>

#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace quillmark::http {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;
using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

struct Connection {
    explicit Connection(boost::asio::ip::tcp::socket socket) : stream(std::move(socket)) {}

    boost::beast::tcp_stream stream;
    boost::beast::flat_buffer buffer;
    std::optional<RequestParser> parser;
    // Waiting for the next request's header: closed at once by a graceful shutdown.
    bool idle = true;
    // A body read is under way: the session must not read the stream beside it.
    bool reading_body = false;
    // A request on it timed out while its handler ran on.
    bool abandoned = false;
};

} // namespace quillmark::http
