// The HTTP read API under load: a closed-loop generator of our own keeps 64 keep-alive
// connections busy with GET /api/v1/_capabilities against `quillmark serve` pinned to four cores,
// and against a bare Beast server in this program that answers the same bytes on the same four
// cores. Prints throughput, p50 and p99 of both and the ratio. The generator runs on the other
// cores.
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "base/fd.h"
#include "base/percentile.h"
#include "base/process.h"
#include "bench_support.h"

namespace fs = std::filesystem;
namespace base = quillmark::base;
namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;
using quillmark::bench::must;

namespace {

constexpr int kConnections = 64;
constexpr int kGeneratorThreads = 4;
constexpr const char* kServerCores = "0-3";
constexpr const char* kRequest = "GET /api/v1/_capabilities HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

void pin_current_thread(int first, int last) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
    ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
}

struct Figures {
    double per_second = 0;
    double p50_us = 0;
    double p99_us = 0;
    std::size_t requests = 0;
};

base::UniqueFd connect_to(std::uint16_t port) {
    base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// One answer's whole bytes, read once to learn its length.
std::string one_answer(std::uint16_t port) {
    base::UniqueFd fd = connect_to(port);
    std::string request = kRequest;
    if (::write(fd.get(), request.data(), request.size()) != static_cast<ssize_t>(request.size())) throw std::runtime_error("write");
    std::string got;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n <= 0) throw std::runtime_error("read");
        got.append(buffer, static_cast<std::size_t>(n));
        auto head = got.find("\r\n\r\n");
        if (head == std::string::npos) continue;
        auto length_at = got.find("Content-Length: ");
        std::size_t length = std::stoul(got.substr(length_at + 16));
        if (got.size() >= head + 4 + length) return got.substr(0, head + 4 + length);
    }
}

// Closed loop: each connection sends its next request as soon as the answer is whole.
Figures drive(std::uint16_t port, std::size_t answer_size, std::chrono::seconds warmup, std::chrono::seconds measure) {
    std::atomic<bool> recording{false}, done{false};
    std::vector<std::vector<std::uint64_t>> latencies(kGeneratorThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kGeneratorThreads; ++t) {
        threads.emplace_back([&, t] {
            pin_current_thread(4, 7);
            const int count = kConnections / kGeneratorThreads;
            std::vector<base::UniqueFd> fds;
            std::vector<pollfd> polls;
            std::vector<Clock::time_point> sent(count);
            std::vector<std::size_t> received(count, 0);
            for (int i = 0; i < count; ++i) {
                fds.push_back(connect_to(port));
                polls.push_back(pollfd{fds.back().get(), POLLIN, 0});
            }
            const std::size_t request_size = std::string_view(kRequest).size();
            auto send = [&](int i) {
                sent[i] = Clock::now();
                if (::write(fds[i].get(), kRequest, request_size) != static_cast<ssize_t>(request_size))
                    throw std::runtime_error("write");
            };
            for (int i = 0; i < count; ++i) send(i);
            char buffer[65536];
            while (!done.load(std::memory_order_relaxed)) {
                if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
                for (int i = 0; i < count; ++i) {
                    if (!(polls[i].revents & POLLIN)) continue;
                    ssize_t n = ::read(fds[i].get(), buffer, sizeof buffer);
                    if (n <= 0) throw std::runtime_error("the server closed a connection");
                    received[i] += static_cast<std::size_t>(n);
                    if (received[i] < answer_size) continue;
                    received[i] -= answer_size;
                    if (recording.load(std::memory_order_relaxed))
                        latencies[t].push_back(static_cast<std::uint64_t>(
                            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - sent[i]).count()));
                    send(i);
                }
            }
        });
    }
    std::this_thread::sleep_for(warmup);
    recording = true;
    auto start = Clock::now();
    std::this_thread::sleep_for(measure);
    recording = false;
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    for (auto& thread : threads) thread.join();
    std::vector<std::uint64_t> all;
    for (auto& part : latencies) all.insert(all.end(), part.begin(), part.end());
    Figures figures;
    figures.requests = all.size();
    figures.per_second = static_cast<double>(all.size()) / seconds;
    figures.p50_us = base::percentile(all, 50) / 1e3;
    figures.p99_us = base::percentile(all, 99) / 1e3;
    return figures;
}

// The floor: Beast answering the same bytes, parsed the same way, on the same cores.
class BareServer {
public:
    explicit BareServer(std::string answer_body) : m_body(std::move(answer_body)), m_acceptor(m_io) {
        asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
        m_acceptor.open(endpoint.protocol());
        m_acceptor.bind(endpoint);
        m_acceptor.listen(1024);
        asio::co_spawn(m_io, accept(), asio::detached);
        for (int i = 0; i < 4; ++i)
            m_threads.emplace_back([this] {
                pin_current_thread(0, 3);
                m_io.run();
            });
    }
    ~BareServer() {
        m_io.stop();
        for (auto& thread : m_threads) thread.join();
    }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

private:
    asio::awaitable<void> accept() {
        for (;;) {
            auto [ec, socket] = co_await m_acceptor.async_accept(asio::make_strand(m_io), asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            socket.set_option(asio::ip::tcp::no_delay(true));
            asio::co_spawn(socket.get_executor(), session(std::move(socket)), asio::detached);
        }
    }
    asio::awaitable<void> session(asio::ip::tcp::socket socket) {
        beast::flat_buffer buffer;
        for (;;) {
            beast::http::request_parser<beast::http::string_body> parser;
            auto [ec, n] = co_await beast::http::async_read(socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            beast::http::response<beast::http::string_body> response{beast::http::status::ok, 11};
            response.set(beast::http::field::content_type, "application/json");
            response.body() = m_body;
            response.prepare_payload();
            auto [wec, w] = co_await beast::http::async_write(socket, response, asio::as_tuple(asio::use_awaitable));
            if (wec) co_return;
        }
    }

    std::string m_body;
    asio::io_context m_io;
    asio::ip::tcp::acceptor m_acceptor;
    std::vector<std::thread> m_threads;
};

void print(const char* name, const Figures& f) {
    std::printf("%-22s %10.0f req/s   p50 %8.1f us   p99 %8.1f us   (%zu requests)\n", name, f.per_second, f.p50_us,
                f.p99_us, f.requests);
}

} // namespace

int main(int argc, char** argv) {
    std::chrono::seconds measure(argc > 1 ? std::atoi(argv[1]) : 10);
    fs::path root = quillmark::bench::make_scratch_dir("quillmark-http-bench");
    fs::create_directories(root / ".kest/quillmark");
    std::ofstream(root / "quillmark.yaml") << "serve:\n  http:\n    enabled: true\n";
    try {
        base::ProcessSpec analyze(QUILLMARK_BINARY);
        analyze.arg("analyze").arg(root.string()).set_env("QUILLMARK_LOG", "off");
        analyze.stdout_mode = analyze.stderr_mode = base::Stdio::Null;
        base::Child indexer = must(base::spawn(analyze));
        must(indexer.wait_for(Clock::now() + std::chrono::seconds(60)));

        base::ProcessSpec serve("taskset");
        serve.arg("-c").arg(kServerCores).arg(QUILLMARK_BINARY).arg("serve").arg("--path").arg(root.string());
        serve.set_env("QUILLMARK_LOG", "warn");
        serve.stdin_mode = base::Stdio::Pipe;
        serve.stdout_mode = serve.stderr_mode = base::Stdio::Null;
        base::Child server = must(base::spawn(serve));
        base::UniqueFd server_stdin = server.take_stdin();
        fs::path port_file = root / ".kest/quillmark/ephemeral.port";
        for (int i = 0; i < 200 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream port_text(port_file);
        int published = 0;
        if (!(port_text >> published)) throw std::runtime_error("serve published no port");
        auto port = static_cast<std::uint16_t>(published);
        std::string answer = one_answer(port);
        std::string body = answer.substr(answer.find("\r\n\r\n") + 4);

        BareServer bare(body);
        std::string bare_answer = one_answer(bare.port());
        if (bare_answer != answer) throw std::runtime_error("the bare server's answer differs:\n" + bare_answer + "\n" + answer);

        std::printf("GET /api/v1/_capabilities, %d keep-alive connections, servers on cores %s, %lld s each\n",
                    kConnections, kServerCores, static_cast<long long>(measure.count()));
        Figures bare_figures = drive(bare.port(), bare_answer.size(), std::chrono::seconds(1), measure);
        Figures serve_figures = drive(port, answer.size(), std::chrono::seconds(1), measure);
        print("bare Beast server", bare_figures);
        print("quillmark serve", serve_figures);
        std::printf("throughput ratio %.2f (goal >= 0.70); p99 %.3f ms (goal < 1 ms)\n",
                    serve_figures.per_second / bare_figures.per_second, serve_figures.p99_us / 1e3);

        server_stdin.reset();
        must(server.wait_for(Clock::now() + std::chrono::seconds(30)));
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "http_bench: %s\n", ex.what());
        fs::remove_all(root);
        return 1;
    }
    fs::remove_all(root);
    return 0;
}
