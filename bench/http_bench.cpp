// The HTTP read API under load: a closed-loop generator of our own keeps 64 keep-alive
// connections busy against `quillmark serve` pinned to the first half of the cores this program
// may use (0-3 on an 8-core machine run plainly; `taskset -c 2-7 http_bench` gives it 2-4), and
// prints throughput, p50 and p99. Two sections: GET /api/v1/_capabilities on a small index,
// beside a bare Beast server in this program that answers the same bytes on the same cores; and
// the point route GET /api/v1/entities/<random function>/callers on the shared large index
// (generated_index.h), with no authentication and in hmac mode, beside the same storage reads in
// a closed loop on a pool of 16 from four threads pinned to those cores. The generator runs on
// the other half.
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
#include <functional>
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

#include "base/files/fd.h"
#include "base/process/process.h"
#include "base/time/percentile.h"
#include "bench_support.h"
#include "generated_index.h"
#include "http/auth/auth.h"
#include "http/auth/secret.h"
#include "http/routes/linkages.h"
#include "storage/reader/reader_pool.h"

namespace fs = std::filesystem;
namespace base = quillmark::base;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace index_gen = quillmark::bench::generated_index;
namespace storage = quillmark::storage;
namespace http = quillmark::http;
using Clock = std::chrono::steady_clock;
using quillmark::bench::must;

namespace {

// Must be a multiple of kGeneratorThreads: drive() gives each thread 64 / 4 = 16 connections, and
// a remainder would be dropped while the printed heading still named the full number.
constexpr int kConnections = 64;
constexpr int kGeneratorThreads = 4;
constexpr const char* kRequest = "GET /api/v1/_capabilities HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
// Ids are drawn with replacement, so the sample can hold the same function more than once.
constexpr int kSampledFunctions = 4096;
constexpr int kFloorPool = 16;
// The same name goes into quillmark.yaml and into the server's environment, and the secret below
// also signs the requests; a change to one side alone would make signed requests fail.
constexpr const char* kIdentityEnv = "QUILLMARK_HTTP_BENCH_IDENTITY";
constexpr const char* kIdentitySecret = "http-bench-identity-secret";

// A request's bytes for one connection's n-th request.
using RequestMaker = std::function<std::string(int connection, std::uint64_t n)>;

// The cores this program may run on (all of them, or what `taskset` gave it), split in two: the
// servers (serve, the bare server, the floor) get the first half, the load generator the rest.
// On an 8-core machine run plainly that is cores 0-3 and 4-7.
struct CoreSplit {
    std::vector<int> server;
    std::vector<int> generator;
    std::string server_list; // as taskset -c reads it
};

// Worked out once, on the first call, from the calling thread's own affinity mask. That call has
// to come from a thread not yet pinned, or the split would cover only that thread's cores; both
// sections first reach it from the main thread, before any worker starts.
const CoreSplit& cores() {
    static const CoreSplit split = [] {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        std::vector<int> usable;
        // A failed call leaves `usable` empty, so the size check below reports it as well.
        if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &allowed)) usable.push_back(cpu);
        if (usable.size() < 2) throw std::runtime_error("http_bench needs at least two cores");
        CoreSplit out;
        // An odd count gives the extra core to the servers: 5 usable cores split 3 and 2. With the
        // minimum of two, each side gets one.
        const std::size_t half = (usable.size() + 1) / 2;
        out.server.assign(usable.begin(), usable.begin() + static_cast<std::ptrdiff_t>(half));
        out.generator.assign(usable.begin() + static_cast<std::ptrdiff_t>(half), usable.end());
        for (const int cpu : out.server) out.server_list += (out.server_list.empty() ? "" : ",") + std::to_string(cpu);
        return out;
    }();
    return split;
}

// Allows the thread on every core of the set rather than fixing it to one, so the scheduler can
// still move it within its half.
void pin_current_thread(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus) CPU_SET(cpu, &set);
    ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
}

// Built only from requests recorded in the measured window; the warm-up counts in none of the
// fields.
struct Figures {
    double per_second = 0;
    double p50_us = 0;
    double p99_us = 0;
    std::size_t requests = 0;
};

// Returns a connected, blocking loopback socket. The descriptor is owned from the first line, so a
// failed connect closes it on the way out.
base::UniqueFd connect_to(std::uint16_t port) {
    base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
    // Turns off Nagle's algorithm, so a small request is never held back waiting for an
    // acknowledgement of earlier data, which would show up as latency.
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// The length of the first whole answer in `got` (head and body), or 0 while it is partial.
// Throws on an answer other than 200, which would time an error path instead.
std::size_t whole_answer(const std::string& got) {
    // The blank line ends the head. Until it has arrived nothing else is checked, so a partial
    // status line is not mistaken for a bad one.
    auto head = got.find("\r\n\r\n");
    if (head == std::string::npos) return 0;
    if (got.compare(0, 12, "HTTP/1.1 200") != 0) throw std::runtime_error("answer was not 200:\n" + got.substr(0, head));
    // The match is case-sensitive and wants exactly one space after the colon. A hit beyond `head`
    // lies in the body and does not count as the header.
    auto length_at = got.find("Content-Length: ");
    if (length_at == std::string::npos || length_at > head) throw std::runtime_error("answer without Content-Length");
    // 4 is the blank line's own bytes and 16 the length of "Content-Length: "; stoul stops at the
    // line end. With the head ending at 120 and a length of 50, the whole answer is 120 + 4 + 50 =
    // 174 bytes.
    std::size_t whole = head + 4 + std::stoul(got.substr(length_at + 16));
    // `got` may hold more than one answer's bytes; the caller cuts off the returned length and
    // keeps the rest.
    return got.size() >= whole ? whole : 0;
}

// One answer's whole bytes, read once to learn its length.
std::string one_answer(std::uint16_t port, const std::string& request = kRequest) {
    base::UniqueFd fd = connect_to(port);
    // The request must go out in a single write; a short count is treated as a failure, not
    // continued.
    if (::write(fd.get(), request.data(), request.size()) != static_cast<ssize_t>(request.size())) throw std::runtime_error("write");
    std::string got;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        // Zero means the server closed before the answer was whole, which is as much a failure
        // here as a read error.
        if (n <= 0) throw std::runtime_error("read");
        got.append(buffer, static_cast<std::size_t>(n));
        if (std::size_t whole = whole_answer(got)) return got.substr(0, whole);
    }
}

Figures figures_of(std::vector<std::vector<std::uint64_t>>& latencies, double seconds) {
    std::vector<std::uint64_t> all;
    // Samples of all threads are merged before the percentiles are taken, because percentiles of
    // separate threads cannot be combined into an overall one.
    for (auto& part : latencies) all.insert(all.end(), part.begin(), part.end());
    Figures figures;
    figures.requests = all.size();
    figures.per_second = static_cast<double>(all.size()) / seconds;
    // Latencies are kept in nanoseconds; dividing by 1e3 gives microseconds.
    figures.p50_us = base::percentile(all, 50) / 1e3;
    figures.p99_us = base::percentile(all, 99) / 1e3;
    return figures;
}

// Runs `work(t, recording)` on `threads` threads pinned to `cpus` for the warm-up and
// the measure; each returns the latencies it recorded while `recording` was set.
Figures closed_loop(int threads, const std::vector<int>& cpus, std::chrono::seconds warmup, std::chrono::seconds measure,
                    const std::function<void(int, const std::atomic<bool>&, const std::atomic<bool>&,
                                             std::vector<std::uint64_t>&)>& work) {
    // The two flags are the only signals to the workers: `recording` is set just for the measured
    // window, and `done` ends their loops afterwards, so load continues on both sides of the
    // window.
    std::atomic<bool> recording{false}, done{false};
    // Each thread writes only its own slot here and in `failures`, and the slots are read after
    // the joins, so no lock is needed.
    std::vector<std::vector<std::uint64_t>> latencies(threads);
    std::vector<std::string> failures(threads);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        // `t` is captured by value because the loop goes on changing it; everything else is
        // captured by reference and outlives the threads, which are joined below.
        running.emplace_back([&, t] {
            pin_current_thread(cpus);
            try {
                work(t, recording, done, latencies[t]);
            } catch (const std::exception& ex) {
                // An exception leaving a thread would end the whole program, so its text is kept
                // and thrown again after the joins. The other threads run on to the end of the
                // measure first.
                failures[t] = ex.what();
            }
        });
    }
    std::this_thread::sleep_for(warmup);
    recording = true;
    auto start = Clock::now();
    std::this_thread::sleep_for(measure);
    recording = false;
    // The rate is divided by the time that really passed, since sleep_for may sleep longer than
    // asked.
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    // Every thread is joined before a failure is thrown; destroying a joinable std::thread would
    // terminate the program.
    for (auto& thread : running) thread.join();
    for (const auto& failure : failures)
        if (!failure.empty()) throw std::runtime_error(failure);
    return figures_of(latencies, seconds);
}

std::uint64_t nanoseconds_since(Clock::time_point start) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

// Closed loop: each connection sends its next request as soon as the answer is whole.
Figures drive(std::uint16_t port, const RequestMaker& request_for, std::chrono::seconds warmup, std::chrono::seconds measure) {
    return closed_loop(kGeneratorThreads, cores().generator, warmup, measure,
                       [&](int t, const std::atomic<bool>& recording, const std::atomic<bool>& done,
                           std::vector<std::uint64_t>& latencies) {
        // 64 / 4 = 16 connections per thread, all served from one poll loop.
        const int count = kConnections / kGeneratorThreads;
        std::vector<base::UniqueFd> fds;
        std::vector<pollfd> polls;
        std::vector<Clock::time_point> sent(count);
        std::vector<std::string> got(count);
        // Counts the requests sent on each connection, warm-up included, so `n` never repeats on a
        // connection within one run.
        std::vector<std::uint64_t> asked(count, 0);
        for (int i = 0; i < count; ++i) {
            // Connections are opened inside the worker, so their set-up falls at the start of the
            // warm-up.
            fds.push_back(connect_to(port));
            polls.push_back(pollfd{fds.back().get(), POLLIN, 0});
        }
        auto send = [&](int i) {
            // `t * count + i` numbers connections across threads: thread 2, slot 5 is connection
            // 37. The request is built before the clock starts, so signing it is left out of the
            // latency, though it still takes generator time.
            const std::string request = request_for(t * count + i, asked[i]++);
            sent[i] = Clock::now();
            if (::write(fds[i].get(), request.data(), request.size()) != static_cast<ssize_t>(request.size()))
                throw std::runtime_error("write");
        };
        // Puts one request in flight per connection. From here a new one goes out only after an
        // answer, so at most 64 are outstanding over all threads.
        for (int i = 0; i < count; ++i) send(i);
        char buffer[65536];
        while (!done.load(std::memory_order_relaxed)) {
            // The 100 ms limit lets the loop notice `done` even when no answer arrives; a timeout
            // or an interrupted poll just goes round again.
            if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
            for (int i = 0; i < count; ++i) {
                if (!(polls[i].revents & POLLIN)) continue;
                // One read per ready socket is enough: poll reports the socket again while bytes
                // remain, and a partial answer waits in `got[i]`.
                ssize_t n = ::read(fds[i].get(), buffer, sizeof buffer);
                if (n <= 0) throw std::runtime_error("the server closed a connection");
                got[i].append(buffer, static_cast<std::size_t>(n));
                std::size_t whole = whole_answer(got[i]);
                if (whole == 0) continue;
                got[i].erase(0, whole);
                // Must come before send(), which overwrites `sent[i]`. The answer's arrival
                // decides whether it counts, so a request sent late in the warm-up and answered in
                // the window is recorded.
                if (recording.load(std::memory_order_relaxed)) latencies.push_back(nanoseconds_since(sent[i]));
                send(i);
            }
        }
    });
}

// The floor: Beast answering the same bytes, parsed the same way, on the same cores.
class BareServer {
public:
    // Port 0 lets the system pick a free port, which port() then reads back from the acceptor.
    explicit BareServer(std::string answer_body) : m_body(std::move(answer_body)), m_acceptor(m_io) {
        asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
        m_acceptor.open(endpoint.protocol());
        m_acceptor.bind(endpoint);
        m_acceptor.listen(1024);
        // Queued before the threads start, because run() returns at once on an io_context that has
        // no work.
        asio::co_spawn(m_io, accept(), asio::detached);
        for (int i = 0; i < 4; ++i)
            m_threads.emplace_back([this] {
                pin_current_thread(cores().server);
                m_io.run();
            });
    }
    ~BareServer() {
        // Makes run() return in every thread even with connections open; the joins then ensure no
        // handler still uses the members being destroyed.
        m_io.stop();
        for (auto& thread : m_threads) thread.join();
    }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

private:
    asio::awaitable<void> accept() {
        for (;;) {
            // Each connection gets its own strand, so its handlers never run at the same time
            // although four threads share the io_context. as_tuple hands errors back as values
            // instead of throwing.
            auto [ec, socket] = co_await m_acceptor.async_accept(asio::make_strand(m_io), asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            socket.set_option(asio::ip::tcp::no_delay(true));
            // The session's coroutine frame owns the socket, so the connection closes when the
            // session returns.
            asio::co_spawn(socket.get_executor(), session(std::move(socket)), asio::detached);
        }
    }
    asio::awaitable<void> session(asio::ip::tcp::socket socket) {
        // Kept across requests, since a read may take in bytes of the next one; the parser inside
        // the loop is new each time because it can parse only one message.
        beast::flat_buffer buffer;
        for (;;) {
            beast::http::request_parser<beast::http::string_body> parser;
            auto [ec, n] = co_await beast::http::async_read(socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
            // Also the normal way out, when the client closes its end.
            if (ec) co_return;
            beast::http::response<beast::http::string_body> response{beast::http::status::ok, 11};
            response.set(beast::http::field::content_type, "application/json");
            response.body() = m_body;
            // Sets Content-Length from the body, which whole_answer() needs to find the end of the
            // answer.
            response.prepare_payload();
            auto [wec, w] = co_await beast::http::async_write(socket, response, asio::as_tuple(asio::use_awaitable));
            if (wec) co_return;
        }
    }

    std::string m_body;
    // Declared before the acceptor, which is constructed from it; members are initialised in this
    // order.
    asio::io_context m_io;
    asio::ip::tcp::acceptor m_acceptor;
    std::vector<std::thread> m_threads;
};

void print(const char* name, const Figures& f) {
    std::printf("%-22s %10.0f req/s   p50 %8.1f us   p99 %8.1f us   (%zu requests)\n", name, f.per_second, f.p50_us,
                f.p99_us, f.requests);
}


// `quillmark serve` on `root` under taskset, its standard input held open; stops when dropped.
class Serve {
public:
    // spec() removes the old port file before the spawn, so a file found below can only come from
    // the new process.
    explicit Serve(const fs::path& root, bool hmac = false)
        : m_server(must(base::spawn(spec(root, hmac)))), m_stdin(m_server.take_stdin()) {
        fs::path port_file = root / ".kest/quillmark/ephemeral.port";
        // Waits up to 600 x 50 ms = 30 s. If the file never appears, the read below fails and the
        // constructor throws.
        for (int i = 0; i < 600 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream port_text(port_file);
        int published = 0;
        if (!(port_text >> published)) throw std::runtime_error("serve published no port");
        m_port = static_cast<std::uint16_t>(published);
    }
    ~Serve() {
        // Closing the pipe gives the server end of input, its signal to stop; it then has up to 30
        // s to exit.
        m_stdin.reset();
        (void)m_server.wait_for(Clock::now() + std::chrono::seconds(30));
    }
    std::uint16_t port() const { return m_port; }

private:
    // The command line; a port file left by an earlier server is removed first.
    static base::ProcessSpec spec(const fs::path& root, bool hmac) {
        // taskset sets the affinity and then becomes the given command, so all threads of the
        // server inherit the same cores as the bare server and the floor.
        base::ProcessSpec serve("taskset");
        serve.arg("-c").arg(cores().server_list).arg(QUILLMARK_BINARY).arg("serve").arg("--path").arg(root.string());
        serve.set_env("QUILLMARK_LOG", "warn");
        if (hmac) serve.set_env(kIdentityEnv, kIdentitySecret);
        serve.stdin_mode = base::Stdio::Pipe;
        // Output is discarded, as nothing here would read a pipe and a full one would block the
        // server.
        serve.stdout_mode = serve.stderr_mode = base::Stdio::Null;
        std::error_code ignored;
        fs::remove(root / ".kest/quillmark/ephemeral.port", ignored);
        return serve;
    }

    // Must stay ahead of `m_stdin`, which is initialised by taking the pipe out of this child.
    base::Child m_server;
    base::UniqueFd m_stdin;
    std::uint16_t m_port = 0;
};

void write_config(const fs::path& root, bool hmac) {
    // Opening truncates the file, so a second call on the same root replaces the earlier settings.
    // A server has to be started after this to see them.
    std::ofstream config(root / "quillmark.yaml");
    config << "serve:\n  http:\n    enabled: true\n";
    if (hmac) config << "    identity_token_env: " << kIdentityEnv << "\n";
}

void run_capabilities(const fs::path& root, std::chrono::seconds measure) {
    fs::create_directories(root / ".kest/quillmark");
    write_config(root, false);
    base::ProcessSpec analyze(QUILLMARK_BINARY);
    analyze.arg("analyze").arg(root.string()).set_env("QUILLMARK_LOG", "off");
    analyze.stdout_mode = analyze.stderr_mode = base::Stdio::Null;
    base::Child indexer = must(base::spawn(analyze));
    // The index is built before serve opens it, with a limit of 60 s for the analysis.
    must(indexer.wait_for(Clock::now() + std::chrono::seconds(60)));

    Serve server(root);
    std::string answer = one_answer(server.port());
    // Skips the four bytes of the blank line, leaving the body for the bare server to repeat.
    std::string body = answer.substr(answer.find("\r\n\r\n") + 4);

    BareServer bare(body);
    std::string bare_answer = one_answer(bare.port());
    // Heads are compared as well as bodies, so both servers are known to send the same number of
    // bytes per answer before they are timed.
    if (bare_answer != answer) throw std::runtime_error("the bare server's answer differs:\n" + bare_answer + "\n" + answer);

    std::printf("GET /api/v1/_capabilities, %d keep-alive connections, servers on cores %s, %lld s each\n",
                kConnections, cores().server_list.c_str(), static_cast<long long>(measure.count()));
    const RequestMaker same = [](int, std::uint64_t) { return std::string(kRequest); };
    // The two servers are driven one after the other, so they never compete for their shared cores
    // under load.
    Figures bare_figures = drive(bare.port(), same, std::chrono::seconds(1), measure);
    Figures serve_figures = drive(server.port(), same, std::chrono::seconds(1), measure);
    print("bare Beast server", bare_figures);
    print("quillmark serve", serve_figures);
    std::printf("throughput ratio %.2f (goal >= 0.70); p99 %.3f ms (goal < 1 ms)\n",
                serve_figures.per_second / bare_figures.per_second, serve_figures.p99_us / 1e3);
}

std::vector<std::string> sampled_function_ids() {
    // A fixed seed gives the same sample on each run, which keeps runs on the same index
    // comparable.
    index_gen::Rng rng{34};
    std::vector<std::string> ids;
    for (int i = 0; i < kSampledFunctions; ++i) ids.push_back(index_gen::function_id(rng.below(index_gen::kFunctions)));
    return ids;
}

// Each connection walks the sample from its own starting point.
const std::string& id_for(const std::vector<std::string>& ids, int connection, std::uint64_t n) {
    // Starting points lie 997 apart and wrap round: with 4096 ids, connection 5 starts at 4985 %
    // 4096 = 889. Requests in flight together thus mostly ask for different positions. `ids` must
    // not be empty.
    return ids[(static_cast<std::uint64_t>(connection) * 997 + n) % ids.size()];
}

// The id is inserted unescaped, so it must not need percent-encoding.
std::string callers_path(const std::string& id) { return "/api/v1/entities/" + id + "/callers"; }

std::string plain_request(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// A signed request: a fresh nonce each time, so the replay cache accepts it.
std::string signed_request(const http::Secret& secret, const std::string& path, int connection, std::uint64_t n) {
    // Wall-clock time, as Unix seconds: the server is another process and could make nothing of
    // this program's steady clock.
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Connection and request number make the nonce unique within a run, and the process id sets it
    // apart from other runs.
    const std::string nonce = "bench-" + std::to_string(::getpid()) + "-" + std::to_string(connection) + "-" + std::to_string(n);
    // Signs the same path, time and nonce that the headers below carry, with an empty body; they
    // must stay in step or the signature will not match.
    const std::string signature = http::sign_request(secret, "GET", path, "", now, nonce);
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Kest-Component: quillmark:" + signature +
           "\r\nX-Kest-Timestamp: " + std::to_string(now) + "\r\nX-Kest-Nonce: " + nonce + "\r\n\r\n";
}

// The floor: what the route reads (a pooled checkout, the reader set-up, the linkage reads) in a
// closed loop from four threads on the server's cores.
Figures drive_floor(const fs::path& index, const std::vector<std::string>& ids, std::chrono::seconds measure) {
    const storage::reader::ReaderPool pool = must(storage::reader::open_reader_pool(index, kFloorPool));
    // Totals over all threads. Relaxed updates are enough because they are read only after
    // closed_loop() has joined the threads.
    std::atomic<std::uint64_t> answers{0}, callers{0};
    Figures figures = closed_loop(4, cores().server, std::chrono::seconds(1), measure,
                       [&](int t, const std::atomic<bool>& recording, const std::atomic<bool>& done,
                           std::vector<std::uint64_t>& latencies) {
        // The thread number stands in for the connection, so the four threads start 997 ids apart
        // too.
        for (std::uint64_t n = 0; !done.load(std::memory_order_relaxed); ++n) {
            const std::string& id = id_for(ids, t, n);
            // Started before the checkout, so waiting for a connection and configuring it count as
            // part of the floor.
            auto start = Clock::now();
            auto conn = must(pool.get());
            must(storage::reader::configure_reader_connection(*conn));
            auto outcome = must(http::collect_linkages(*conn, id, http::LinkageDirection::Callers,
                                                       storage::EdgeConfidence::Resolved));
            auto* list = std::get_if<http::LinkageList>(&outcome);
            if (list == nullptr) throw std::runtime_error("no callers list for " + id);
            // Warm-up rounds do the full work but touch neither the latencies nor the totals.
            if (!recording.load(std::memory_order_relaxed)) continue;
            latencies.push_back(nanoseconds_since(start));
            answers.fetch_add(1, std::memory_order_relaxed);
            callers.fetch_add(list->entries.size(), std::memory_order_relaxed);
        }
    });
    // The lower bound of 1 avoids dividing by zero when nothing was recorded.
    std::printf("  %.2f callers per answer\n", static_cast<double>(callers) / static_cast<double>(std::max<std::uint64_t>(answers, 1)));
    return figures;
}

void run_callers(const fs::path& root, std::chrono::seconds measure) {
    // Made absolute because a relative symlink target would be resolved from the link's own
    // directory, not from the working directory.
    const fs::path index = fs::absolute(index_gen::cached_index_path());
    if (!fs::exists(index))
        throw std::runtime_error(index.string() + " is missing; run query_bench once (or set QUILLMARK_BENCH_INDEX)");
    // The store is the shared index itself, linked rather than copied.
    fs::create_directories(root / ".kest/quillmark");
    fs::create_symlink(index, root / ".kest/quillmark/quillmark.db");
    const std::vector<std::string> ids = sampled_function_ids();
    const http::Secret secret{std::string(kIdentitySecret)};

    std::printf("GET /api/v1/entities/<random function>/callers, %d keep-alive connections, serve on cores %s, "
                "%lld s each\n",
                kConnections, cores().server_list.c_str(), static_cast<long long>(measure.count()));
    // Measured before any server starts, so the floor has the server cores without a competing
    // serve process.
    Figures floor = drive_floor(index, ids, measure);
    print("floor: storage reads", floor);
    // Ratios are taken against the floor's rate: 30000 req/s over a floor of 50000 prints 0.60.
    auto report = [&](const char* name, const Figures& f) {
        print(name, f);
        std::printf("  throughput ratio %.2f (goal >= 0.50); p99 %.3f ms (goal < 5 ms)\n", f.per_second / floor.per_second,
                    f.p99_us / 1e3);
    };
    {
        // The block ends this server before the next one starts; both use the same root, port file
        // and cores.
        write_config(root, false);
        Serve server(root);
        (void)one_answer(server.port(), plain_request(callers_path(ids[0])));
        report("serve, no auth", drive(server.port(), [&](int c, std::uint64_t n) {
            return plain_request(callers_path(id_for(ids, c, n)));
        }, std::chrono::seconds(1), measure));
    }
    {
        write_config(root, true);
        // The single request sent before the load uses connection -1, so its nonce cannot equal
        // the one connection 0 sends first. Like its counterpart above, it stops the section early
        // if the answer is not 200.
        Serve server(root, true);
        (void)one_answer(server.port(), signed_request(secret, callers_path(ids[0]), -1, 0));
        report("serve, hmac", drive(server.port(), [&](int c, std::uint64_t n) {
            const std::string path = callers_path(id_for(ids, c, n));
            return signed_request(secret, path, c, n);
        }, std::chrono::seconds(1), measure));
    }
}

} // namespace

// http_bench [SECONDS] [capabilities|callers]: each measurement SECONDS long (default 10); one
// section, or both when none is named.
int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, which the check below turns into the usage
    // message.
    std::chrono::seconds measure(argc > 1 ? std::atoi(argv[1]) : 10);
    const std::string section = argc > 2 ? argv[2] : "";
    if (measure.count() <= 0 || (!section.empty() && section != "capabilities" && section != "callers")) {
        std::fprintf(stderr, "usage: http_bench [SECONDS] [capabilities|callers]\n");
        return 2;
    }
    int status = 0;
    for (const char* name : {"capabilities", "callers"}) {
        if (!section.empty() && section != name) continue;
        // Each section has its own directory, so the callers section can link the shared index
        // without meeting the store that the capabilities section built.
        fs::path root = quillmark::bench::make_scratch_dir("quillmark-http-bench");
        try {
            if (std::string_view(name) == "capabilities") run_capabilities(root, measure);
            else run_callers(root, measure);
        } catch (const std::exception& ex) {
            std::fprintf(stderr, "http_bench: %s\n", ex.what());
            // A failed section does not stop the other one; the program still exits with 1 at the
            // end.
            status = 1;
        }
        // Runs after the section has returned and its servers have been waited for. It removes the
        // link to the shared index, not the index itself.
        fs::remove_all(root);
    }
    return status;
}
