/*
 * Tests the descriptor helpers against real kernel objects: pipes for writes and in-memory files
 * for reads. Pipes give short writes and broken-pipe errors, while in-memory files give known
 * content of a chosen size. Both directions are checked for complete, ordered bytes and for
 * passing the system's own error on.
 */
#include "base/files/fd.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/errors/os_error.h"

namespace quillmark::base {
namespace {

// Reads until end of file, so on a pipe it returns only once every write end is closed.
std::string drain_pipe(int fd) {
    std::string out;
    int error = 0;
    EXPECT_TRUE(read_fd(fd, out, error)) << os_error_text(error);
    return out;
}

// An anonymous file holding `content`, read from its start.
UniqueFd file_holding(const std::string& content) {
    UniqueFd fd(::memfd_create("read-fd", MFD_CLOEXEC));
    EXPECT_TRUE(fd.valid());
    EXPECT_TRUE(write_all(fd.get(), content).ok());
    // Writing left the offset at the end, where a read would find nothing.
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
    return fd;
}

// More than a pipe holds at once, so the write is taken in several short pieces.
TEST(WriteAll, WritesEveryByteThroughShortWrites) {
    auto pipe = make_pipe();
    ASSERT_TRUE(pipe.ok());
    const std::string text(1 << 20, 'q');
    std::string seen;
    // The reader must already be running: 1 MiB is more than a pipe's default capacity, so
    // write_all would otherwise block for good.
    std::thread reader([&] { seen = drain_pipe(pipe->read.get()); });
    auto written = write_all(pipe->write.get(), text);
    // Closing the write end is what gives the reader its end of file; joining first would hang.
    // `seen` is looked at only after the join, when the thread no longer writes to it.
    pipe->write.reset();
    reader.join();
    EXPECT_TRUE(written.ok());
    EXPECT_EQ(seen.size(), text.size());
    EXPECT_EQ(seen, text);
}

TEST(WriteAll, NothingToWriteIsDone) {
    // The invalid descriptor shows that an empty text is done without attempting a write.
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

TEST(ReadFd, ChunksAndWholeReadsSeeEveryByteInOrder) {
    // Covers the empty file, a single byte, exactly 64 KiB, and 200001 bytes, which is three times
    // 64 KiB plus 3393. The repeating alphabet makes most lost or swapped pieces visible.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{200001}}) {
        std::string content(size, 'x');
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 26);
        std::string chunked;
        int error = 0;
        UniqueFd fd = file_holding(content);
        EXPECT_TRUE(read_fd_chunks(fd.get(), [&](std::string_view chunk) { chunked.append(chunk); }, error));
        EXPECT_EQ(chunked, content) << size;
        auto whole = read_all(file_holding(content).get());
        ASSERT_TRUE(whole.ok()) << size;
        EXPECT_EQ(*whole, content) << size;
    }
}

TEST(ReadFd, FailuresCarryTheOsErrorAndTheBound) {
    int error = 0;
    std::string out;
    EXPECT_FALSE(read_fd_chunks(-1, [](std::string_view) {}, error));
    EXPECT_EQ(error, EBADF);
    EXPECT_FALSE(read_fd(-1, out, error));
    EXPECT_EQ(error, EBADF);
    // The bound is inclusive: ten bytes against a bound of 9 fail with EFBIG rather than being
    // cut, and a bound of 10 lets them through.
    auto capped = read_all(file_holding("0123456789").get(), 9);
    ASSERT_FALSE(capped.ok());
    EXPECT_EQ(capped.error().message(), os_error_text(EFBIG));
    auto fits = read_all(file_holding("0123456789").get(), 10);
    ASSERT_TRUE(fits.ok());
    EXPECT_EQ(*fits, "0123456789");
}

} // namespace
} // namespace quillmark::base
