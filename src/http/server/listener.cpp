// Binding the listener with its fallback.
#include "http/server/listener.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/errors/os_error.h"
#include "base/files/fd.h"

namespace quillmark::http {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Opens the listening socket with plain system calls and hands the finished descriptor to an Asio
// acceptor. bind_listener converts the configured address, tries it, and retries on an IPv4
// loopback port only for a derived address that is in use. It then asks the kernel for the address
// really bound, which is what callers get back as local.
constexpr int kBacklog = 1024;

tcp::endpoint to_endpoint(const config::SocketAddress& address) {
    if (address.family == config::SocketAddress::Family::V4) {
        // An IPv4 address occupies the first four bytes of ip; the IPv6 branch below takes 16
        // bytes and the scope id, which link-local addresses need.
        asio::ip::address_v4::bytes_type bytes{address.ip[0], address.ip[1], address.ip[2], address.ip[3]};
        return {asio::ip::address_v4(bytes), address.port};
    }
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), address.ip.data(), bytes.size());
    return {asio::ip::address_v6(bytes, address.scope_id), address.port};
}

// socket, SO_REUSEADDR (a restarted server may take its port back from TIME_WAIT), bind, listen.
base::Result<base::UniqueFd> open_listening(const tcp::endpoint& endpoint, int& errnum) {
    base::UniqueFd fd(::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    auto fail = [&] {
        // errno is copied before anything else can change it, and passed out so that bind_listener
        // can tell a busy port from other failures. The descriptor closes itself on these returns.
        errnum = errno;
        return base::os_error(errnum);
    };
    if (!fd.valid()) return fail();
    int one = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail();
    if (::bind(fd.get(), endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0) return fail();
    if (::listen(fd.get(), kBacklog) != 0) return fail();
    return fd;
}

std::string error_text(const base::Error& error) { return error.message(); }

} // namespace

std::string endpoint_text(const tcp::endpoint& endpoint) {
    if (endpoint.address().is_v6()) return fmt::format("[{}]:{}", endpoint.address().to_string(), endpoint.port());
    return fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}

bool endpoint_is_loopback(const tcp::endpoint& endpoint) {
    if (endpoint.address().is_v4()) return endpoint.address().to_v4().to_bytes()[0] == 127;
    return endpoint.address().to_v6() == asio::ip::address_v6::loopback();
}

base::Result<BoundListener> bind_listener(const asio::any_io_executor& executor, const config::SocketAddress& address,
                                          bool derived) {
    tcp::endpoint wanted = to_endpoint(address);
    int errnum = 0;
    auto opened = open_listening(wanted, errnum);
    // An address the user configured is not swapped for another: its busy port is an error, like
    // any other failure.
    if (!opened.ok() && derived && errnum == EADDRINUSE) {
        opened = open_listening(tcp::endpoint(asio::ip::address_v4::loopback(), 0), errnum);
        if (!opened.ok())
            return base::Error(fmt::format("bind HTTP read API ephemeral fallback: {}", error_text(opened.error())));
    } else if (!opened.ok()) {
        return base::Error(fmt::format("bind HTTP read API on {}: {}", address.to_string(), error_text(opened.error())));
    }
    base::UniqueFd fd = std::move(opened).value();
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    // After a bind to port 0 this is the only way to learn the port the system picked.
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return base::Error(fmt::format("read HTTP read API local addr: {}", base::os_error_text(errno)));
    tcp::endpoint local;
    std::memcpy(local.data(), &storage, length);
    local.resize(length);
    tcp::acceptor acceptor(executor);
    boost::system::error_code ec;
    acceptor.assign(local.protocol(), fd.get(), ec);
    if (ec) return base::Error(fmt::format("read HTTP read API local addr: {}", ec.message()));
    // The acceptor owns the descriptor only once assign has succeeded. Releasing it earlier would
    // leak it on the error return above, and not releasing it would close it twice.
    fd.release();
    return BoundListener{std::move(acceptor), local};
}

} // namespace quillmark::http
