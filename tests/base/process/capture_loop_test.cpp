// The capture loop over a child's pipes: how each way of ending is told apart, what the consumers
// are given, and that a failed read is an error or a closed stream, never the end of output.
#include "base/process/capture_loop.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quillmark::base {
namespace {

using namespace std::chrono_literals;
using Stream = CaptureStreamError::Stream;

struct Case {
    const char* name;
    const char* script;
    std::string input;
    bool refusal_ends;
    std::optional<std::size_t> stop_after; // the output consumer stops once it holds this many bytes
    std::chrono::milliseconds deadline;
    CaptureEnd end;
    std::string out; // for a stopped output, what every chunk repeats
    std::string err;
    std::optional<std::size_t> written; // nothing: some, not all, of the input
};

TEST(CaptureLoop, EachEndingOfTheLoopAndWhatTheConsumersWereGiven) {
    ::signal(SIGPIPE, SIG_IGN);
    const std::string big(300000, 'i');
    const Case cases[] = {
        {"both streams to their end", "printf out; printf err >&2", "", false, {}, 60s, CaptureEnd::Drained, "out",
         "err", 0},
        {"output in pieces, the loop waiting between them", "printf a; sleep 0.05; printf b >&2; sleep 0.05; printf c",
         "", false, {}, 60s, CaptureEnd::Drained, "ac", "b", 0},
        {"input read whole while output flows back", "cat", big, false, {}, 60s, CaptureEnd::Drained, big, "",
         big.size()},
        {"input refused, the rest dropped", "exec 0<&-; printf done", big, false, {}, 60s, CaptureEnd::Drained, "done",
         "", {}},
        {"input refused, ending the loop", "exec 0<&-; exec sleep 30", big, true, {}, 60s, CaptureEnd::InputRefused,
         "", "", {}},
        {"the consumer stops an endless output", "yes", "", false, 10000, 60s, CaptureEnd::Stopped, "y\n", "", 0},
        {"the deadline passes with the pipes open", "printf early; exec sleep 30", "", false, {}, 300ms,
         CaptureEnd::TimedOut, "early", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessSpec spec("sh");
        spec.arg("-c").arg(c.script);
        spec.stdin_mode = spec.stdout_mode = spec.stderr_mode = Stdio::Pipe;
        auto child = spawn(spec);
        ASSERT_TRUE(child.ok());
        std::string out, err;
        CaptureFeed feed{child->take_stdin(), c.input, 0, c.refusal_ends};
        CaptureSource sources[2] = {{child->take_stdout(),
                                     [&](std::string_view chunk) {
                                         out.append(chunk);
                                         return !c.stop_after || out.size() < *c.stop_after;
                                     },
                                     Stream::Stdout},
                                    {child->take_stderr(), keep_bytes(err, std::nullopt), Stream::Stderr}};
        auto end = capture_child_streams(&feed, sources, std::chrono::steady_clock::now() + c.deadline);
        ASSERT_TRUE(end.ok()) << end.error().joined();
        EXPECT_EQ(*end, c.end);
        if (c.stop_after) {
            EXPECT_GE(out.size(), *c.stop_after);
            EXPECT_EQ(out.substr(0, c.out.size()), c.out);
        } else {
            EXPECT_EQ(out, c.out);
        }
        EXPECT_EQ(err, c.err);
        if (c.written) {
            EXPECT_EQ(feed.written, *c.written);
        } else {
            EXPECT_LT(feed.written, c.input.size());
        }
        EXPECT_FALSE(feed.fd || sources[0].fd || sources[1].fd); // every pipe closed
    }
}

// A descriptor that polls readable but cannot be read (a directory): where its stream decides
// the output the loop fails with the stream named, and where it only informs the stream is
// closed and the loop ends as drained.
TEST(CaptureLoop, AFailedReadIsAnErrorOrAClosedStreamNeverTheEnd) {
    quillmark::testing::TempDir dir;
    for (const bool failure_ends : {true, false}) {
        SCOPED_TRACE(failure_ends);
        UniqueFd directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(directory);
        bool consumed = false;
        CaptureSource sources[1] = {{std::move(directory),
                                     [&](std::string_view) { return consumed = true; },
                                     Stream::Stderr, failure_ends}};
        auto end = capture_child_streams(nullptr, sources, std::chrono::steady_clock::now() + 60s);
        EXPECT_FALSE(consumed);
        EXPECT_FALSE(sources[0].fd);
        if (!failure_ends) {
            ASSERT_TRUE(end.ok());
            EXPECT_EQ(*end, CaptureEnd::Drained);
            continue;
        }
        ASSERT_FALSE(end.ok());
        const auto* stream = end.error().find<CaptureStreamError>();
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->stream, Stream::Stderr);
        EXPECT_EQ(stream->error_number, EISDIR);
        EXPECT_EQ(end.error().message(), "read child output");
    }
}

// Signals arriving all the while interrupt poll, reads and writes; none of them ends the loop or
// loses a byte.
TEST(CaptureLoop, InterruptedCallsAreRetried) {
    struct sigaction quiet {};
    quiet.sa_handler = [](int) {};
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &previous), 0); // no SA_RESTART: calls fail with EINTR
    ::signal(SIGPIPE, SIG_IGN);
    const std::string input(2000000, 'x');
    ProcessSpec spec("sh");
    spec.arg("-c").arg("sleep 0.1; cat");
    spec.stdin_mode = spec.stdout_mode = spec.stderr_mode = Stdio::Pipe;
    auto child = spawn(spec);
    ASSERT_TRUE(child.ok());
    std::string out;
    CaptureFeed feed{child->take_stdin(), input};
    CaptureSource sources[1] = {{child->take_stdout(), keep_bytes(out, std::nullopt), Stream::Stdout}};
    std::atomic<bool> done{false};
    const pthread_t loop_thread = ::pthread_self();
    std::thread signaller([&] {
        while (!done.load()) {
            ::pthread_kill(loop_thread, SIGUSR1);
            std::this_thread::sleep_for(1ms);
        }
    });
    auto end = capture_child_streams(&feed, sources, std::chrono::steady_clock::now() + 60s);
    done.store(true);
    signaller.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    ASSERT_TRUE(end.ok()) << end.error().joined();
    EXPECT_EQ(*end, CaptureEnd::Drained);
    EXPECT_EQ(feed.written, input.size());
    EXPECT_EQ(out, input);
}

} // namespace
} // namespace quillmark::base
