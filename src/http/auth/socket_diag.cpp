// Asking the kernel about one TCP socket by its ends (sock_diag over netlink): an exact lookup in
// its connection hash, where reading /proc/net/tcp has it print every socket of the machine.
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "base/files/fd.h"
#include "http/auth/peer_owner.h"

namespace quillmark::http {
namespace {

// An answer is a few hundred bytes; the kernel gives it at once or not at all, and the wait is
// bounded so that no connection's admission can hang on it.
constexpr long kAnswerWaitMicros = 500'000;

void put_address(const SocketEnd& end, int family, __be32 (&out)[4]) {
    if (family == AF_INET) std::memcpy(&out[0], end.address.data() + 12, 4);
    else std::memcpy(out, end.address.data(), 16);
}

} // namespace

std::optional<SocketRow> diag_socket_row(const SocketEnd& local, const SocketEnd& remote, int family, bool& answered) {
    answered = false;
    base::UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd.valid()) return std::nullopt;
    struct timeval wait {0, kAnswerWaitMicros};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) return std::nullopt;

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST; // one socket, not a dump
    query.request.sdiag_family = static_cast<__u8>(family);
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0u;
    // The socket's own end is the source, its far end the destination.
    query.request.id.idiag_sport = htons(local.port);
    query.request.id.idiag_dport = htons(remote.port);
    put_address(local, family, query.request.id.idiag_src);
    put_address(remote, family, query.request.id.idiag_dst);
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return std::nullopt;

    alignas(nlmsghdr) char answer[8192];
    ssize_t got = -1;
    do got = ::recv(fd.get(), answer, sizeof answer, 0);
    while (got < 0 && errno == EINTR);
    if (got < 0) return std::nullopt;
    auto* message = reinterpret_cast<nlmsghdr*>(answer);
    auto length = static_cast<unsigned>(got);
    if (!NLMSG_OK(message, length)) return std::nullopt;
    if (message->nlmsg_type == NLMSG_ERROR) {
        if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return std::nullopt;
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
        answered = error->error == -ENOENT; // no such socket: an answer all the same
        return std::nullopt;
    }
    if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY || message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return std::nullopt;
    const auto* row = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
    answered = true;
    // The kernel matched the ends; a row for any others is nobody's.
    if (ntohs(row->id.idiag_sport) != local.port || ntohs(row->id.idiag_dport) != remote.port) return std::nullopt;
    return SocketRow{row->idiag_state, row->idiag_uid, row->idiag_inode};
}

} // namespace quillmark::http
