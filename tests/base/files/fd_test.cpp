#include "base/files/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/errors/os_error.h"

namespace quillmark::base {
namespace {

std::string drain_pipe(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// More than a pipe holds at once, so the write is taken in several short pieces.
TEST(WriteAll, WritesEveryByteThroughShortWrites) {
    auto pipe = make_pipe();
    ASSERT_TRUE(pipe.ok());
    const std::string text(1 << 20, 'q');
    std::string seen;
    std::thread reader([&] { seen = drain_pipe(pipe->read.get()); });
    auto written = write_all(pipe->write.get(), text);
    pipe->write.reset();
    reader.join();
    EXPECT_TRUE(written.ok());
    EXPECT_EQ(seen.size(), text.size());
    EXPECT_EQ(seen, text);
}

TEST(WriteAll, NothingToWriteIsDone) {
    EXPECT_TRUE(write_all(-1, "").ok());
}

TEST(WriteAll, ReturnsTheOsErrorOfTheFailingWrite) {
    // A write into a closed pipe must come back as EPIPE, not end the test binary; the handler
    // the binary had is put back whatever the checks find.
    struct IgnoredSigpipe {
        void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
        ~IgnoredSigpipe() { std::signal(SIGPIPE, previous); }
    } ignored;
    auto pipe = make_pipe();
    ASSERT_TRUE(pipe.ok());
    pipe->read.reset();
    auto closed = write_all(pipe->write.get(), "gone");
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error().message(), os_error_text(EPIPE));

    auto bad = write_all(-1, "x");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), os_error_text(EBADF));
}

} // namespace
} // namespace quillmark::base
