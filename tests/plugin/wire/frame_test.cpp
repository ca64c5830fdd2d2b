// Content-Length frames: what the reader accepts and refuses, what the writer emits, and that
// a reader keeps the bytes after one frame for the next.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "plugin/wire/frame.h"

namespace quillmark::plugin::wire {
namespace {

// Feeds hand-written bytes to the frame reader and checks the exact body or error message, then
// checks the bytes the writer produces. The table gives each row a reader of its own, and an empty
// `error` marks a row that must succeed. Later tests keep one reader across several frames,
// because bytes buffered past one frame must serve the next. Strings, streams and pipes all go
// through the same read_frame and write_frame calls.
struct FrameCase {
    const char* name;
    std::string input;
    std::string body;  // expected body when `error` is empty
    std::string error; // expected message of the failure
    std::uint64_t ceiling = kFrameCeiling;
};

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// Several rows sit right at a limit. "X:" and 8189 letters make 8191 bytes, which with the LF fill
// the 8192 allowed; one letter more is refused. The length 8388609 is one above the default
// ceiling, and 18446744073709551616 is one above the largest 64-bit value. The invalid byte is
// reported at index 17 because "Content-Length: 2" takes up 0 to 16.
std::vector<FrameCase> frame_cases() {
    // A line of only CR CR LF must be skipped and not end the header; otherwise the two-byte body
    // would be the following CR LF instead of {}. A lone CR does not split lines, so the
    // Content-Length after it belongs to the value of X-A and counts as missing. With repeated
    // lengths the last one is used, but a malformed earlier one still fails the frame.
    return {
        {"lower-case name", "content-length: 2\r\n\r\n{}", "{}", ""},
        {"canonical", "Content-Length: 5\r\n\r\nhello", "hello", ""},
        {"upper-case name", "CONTENT-LENGTH: 1\n\nx", "x", ""},
        {"extra header before", "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}", "{}", ""},
        {"extra header after", "Content-Length: 2\r\nContent-Type: application/json\r\n\r\n{}", "{}", ""},
        {"line ending CR CR LF", "Content-Length: 2\r\r\n\r\n{}", "{}", ""},
        {"CR CR LF line skipped", "Content-Length: 2\r\n\r\r\n\r\n{}", "{}", ""},
        {"plus sign", "Content-Length: +5\r\n\r\nhello", "hello", ""},
        {"blanks around value", "Content-Length:    5   \r\n\r\nhello", "hello", ""},
        {"last length wins", "Content-Length: 9\r\nContent-Length: 2\r\n\r\n{}", "{}", ""},
        {"zero length", "Content-Length: 0\r\n\r\n", "", ""},
        {"length equal to ceiling", "Content-Length: 4\r\n\r\nabcd", "abcd", "", 4},
        {"bare CR is no line end", "X-A: b\rContent-Length: 3\r\n\r\nabc", "", "missing Content-Length header"},
        {"minus sign", "Content-Length: -5\r\n\r\n", "", "malformed Content-Length header: -5"},
        {"inner blank", "Content-Length: 5 5\r\n\r\n", "", "malformed Content-Length header: 5 5"},
        {"hex", "Content-Length: 0x10\r\n\r\n", "", "malformed Content-Length header: 0x10"},
        {"empty value", "Content-Length:   \r\n\r\n", "", "malformed Content-Length header: "},
        {"bare plus", "Content-Length: +\r\n\r\n", "", "malformed Content-Length header: +"},
        {"above u64", "Content-Length: 18446744073709551616\r\n\r\n", "",
         "malformed Content-Length header: 18446744073709551616"},
        {"every occurrence checked", "Content-Length: x\r\nContent-Length: 2\r\n\r\n{}", "",
         "malformed Content-Length header: x"},
        {"no length", "Content-Type: x\r\n\r\n{}", "", "missing Content-Length header"},
        {"above ceiling", "Content-Length: 8388609\r\n\r\n", "",
         "frame exceeds ceiling: observed 8388609 bytes, ceiling 8388608"},
        {"truncated body", "Content-Length: 5\r\n\r\nabc", "", "unexpected EOF in frame body; expected 5 bytes, got 3"},
        {"no colon", "X-Trace\r\n\r\n", "", "malformed header line: X-Trace"},
        {"empty stream", "", "", "IO error while reading/writing frame: EOF in header section"},
        {"end before blank line", "Content-Length: 2\r\n", "", "IO error while reading/writing frame: EOF in header section"},
        {"end inside a CR-only line", "Content-Length: 2\r\n\r", "",
         "IO error while reading/writing frame: EOF in header section"},
        {"invalid UTF-8", "Content-Length: 2\xff\r\n\r\n{}", "",
         "malformed header line: header line is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 17"},
        {"incomplete UTF-8", "X: \xe2\x82", "",
         "malformed header line: header line is not valid UTF-8: incomplete utf-8 byte sequence from index 3"},
        {"header line of 8191 bytes and LF", "X:" + repeat('a', 8189) + "\nContent-Length: 1\n\nz", "z", ""},
        {"header line of 8192 bytes without LF", "X:" + repeat('a', 8190) + "\n", "",
         "malformed header line: header line exceeded 8192-byte limit"},
    };
}

TEST(FrameRead, TableOfFrames) {
    for (const FrameCase& c : frame_cases()) {
        // Adds the row's name to any failure, since all rows share the same assertions.
        SCOPED_TRACE(c.name);
        BufferedReader reader = BufferedReader::over_string(c.input);
        auto body = read_frame(reader, c.ceiling);
        // An ASSERT leaves the whole test, so the first row with the wrong kind of outcome also
        // ends the rows after it.
        if (c.error.empty()) {
            ASSERT_TRUE(body.ok()) << body.error().message();
            EXPECT_EQ(body.value(), c.body);
            continue;
        }
        ASSERT_FALSE(body.ok());
        EXPECT_EQ(body.error().message(), c.error);
        // The message alone is not enough: callers must also be able to find the typed error
        // inside the general one.
        EXPECT_NE(body.error().find<TransportError>(), nullptr);
    }
}

// Input that ends before any header byte is told apart from input cut inside a frame, which lets a
// caller recognize a stream that closed between frames.
TEST(FrameRead, EndOfInputBeforeHeaderIsUnexpectedEof) {
    BufferedReader reader = BufferedReader::over_string("");
    auto body = read_frame(reader, kFrameCeiling);
    ASSERT_FALSE(body.ok());
    const auto* error = body.error().find<TransportError>();
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->is_unexpected_eof());

    // Here the header promises 5 bytes and 2 arrive, so the failure must not pass for an end
    // between frames.
    BufferedReader truncated = BufferedReader::over_string("Content-Length: 5\r\n\r\nab");
    auto partial = read_frame(truncated, kFrameCeiling);
    ASSERT_FALSE(partial.ok());
    EXPECT_FALSE(partial.error().find<TransportError>()->is_unexpected_eof());
}

// The length 5 is refused against a ceiling of 4 on the header alone, before any of the body is
// consumed.
TEST(FrameRead, OversizedFrameLeavesBodyUnread) {
    std::string input = "Content-Length: 5\r\n\r\nhelloContent-Length: 1\r\n\r\nz";
    BufferedReader reader = BufferedReader::over_string(input);
    auto refused = read_frame(reader, 4);
    ASSERT_FALSE(refused.ok());
    const auto* too_large = refused.error().find<TransportError>()->get_if<FrameTooLarge>();
    ASSERT_NE(too_large, nullptr);
    EXPECT_EQ(too_large->observed, 5u);
    EXPECT_EQ(too_large->ceiling, 4u);
    // The unread bytes start with the refused body, so another read_frame on this reader would
    // take "hello" for header text. Only the start is compared because fill() may return more than
    // the body.
    std::string_view rest = reader.fill().value();
    EXPECT_TRUE(rest.starts_with("hello")) << rest;
}

TEST(FrameRead, ConsecutiveFramesShareTheBuffer) {
    std::string input = "Content-Length: 2\r\n\r\n{}Content-Length: 3\r\n\r\n[1]";
    BufferedReader reader(std::make_unique<StringSource>(input), 7);
    EXPECT_EQ(read_frame(reader, kFrameCeiling).value(), "{}");
    EXPECT_EQ(read_frame(reader, kFrameCeiling).value(), "[1]");
    // Both frames have been used up exactly, so the third read meets the end before a header.
    auto end = read_frame(reader, kFrameCeiling);
    ASSERT_FALSE(end.ok());
    EXPECT_TRUE(end.error().find<TransportError>()->is_unexpected_eof());
}

TEST(FrameRead, AKeptBufferHoldsExactlyEachFrameInTurn) {
    std::string large(100000, 'L');
    StringSink sink;
    for (std::string_view body : {std::string_view(large), std::string_view("[1]"), std::string_view()})
        ASSERT_TRUE(write_frame(sink, body).ok());
    // The added frame promises 4 bytes and has 2, so the last read fails after three good ones.
    BufferedReader reader = BufferedReader::over_string(sink.bytes() + "Content-Length: 4\r\n\r\nab");

    // The old text shows that a read replaces the contents and does not append to them.
    std::string kept = "left over from before";
    ASSERT_TRUE(read_frame_into(reader, kFrameCeiling, kept).ok());
    EXPECT_EQ(kept, large);
    // The address is taken after the largest frame, since growing the string may move it. The
    // later bodies of 3 and 0 bytes fit into that memory.
    const char* memory = kept.data();
    ASSERT_TRUE(read_frame_into(reader, kFrameCeiling, kept).ok());
    EXPECT_EQ(kept, "[1]");
    ASSERT_TRUE(read_frame_into(reader, kFrameCeiling, kept).ok());
    EXPECT_EQ(kept, "");
    // The smaller frames reused the first one's memory.
    EXPECT_EQ(kept.data(), memory);

    auto truncated = read_frame_into(reader, kFrameCeiling, kept);
    ASSERT_FALSE(truncated.ok());
    EXPECT_EQ(truncated.error().message(), "unexpected EOF in frame body; expected 4 bytes, got 2");
}

TEST(FrameRead, LargeBodyThroughPipeAndStream) {
    // This is 3145745 bytes, well under the ceiling of 8388608, and an odd number, so it is not a
    // whole number of even-sized blocks.
    std::string body(3 * 1024 * 1024 + 17, 'q');
    StringSink sink;
    ASSERT_TRUE(write_frame(sink, body).ok());

    // With two copies in one stream, a read that took too much or too little of the first would
    // spoil the second.
    std::istringstream in(sink.bytes() + sink.bytes());
    BufferedReader stream_reader = BufferedReader::over_istream(in);
    EXPECT_EQ(read_frame(stream_reader, kFrameCeiling).value(), body);
    EXPECT_EQ(read_frame(stream_reader, kFrameCeiling).value(), body);

    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    base::UniqueFd read_end(fds[0]);
    FdSink writer(base::UniqueFd{fds[1]});
    // One thread writes and then reads, so the frame has to fit into the pipe's own buffer; the
    // large body could block in the write with nobody reading.
    std::string small = "{\"jsonrpc\":\"2.0\"}";
    ASSERT_TRUE(write_frame(writer, small).ok());
    BufferedReader pipe_reader = BufferedReader::over_fd(std::move(read_end));
    // The writer is still open here, so the reader must stop at the stated length; waiting for the
    // end of input would hang.
    EXPECT_EQ(read_frame(pipe_reader, kFrameCeiling).value(), small);
}

TEST(FrameWrite, WritesHeaderBlankLineAndBodyOnly) {
    StringSink sink;
    ASSERT_TRUE(write_frame(sink, "1234567").ok());
    EXPECT_EQ(sink.bytes(), "Content-Length: 7\r\n\r\n1234567");

    StringSink multibyte;
    // One character of two UTF-8 bytes: the length counts bytes, so it must be 2.
    ASSERT_TRUE(write_frame(multibyte, "\xc3\xa9").ok());
    EXPECT_EQ(multibyte.bytes(), "Content-Length: 2\r\n\r\n\xc3\xa9");
}

TEST(FrameWrite, ClosedPipeIsAnIoError) {
    // The program ignores SIGPIPE, so a write to a closed pipe fails with EPIPE instead.
    struct sigaction ignore {};
    // The default action of SIGPIPE would end the test program before write_frame could return an
    // error.
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    FdSink writer(base::UniqueFd{fds[1]});
    auto written = write_frame(writer, "{}");
    ASSERT_FALSE(written.ok());
    // Only the prefix is compared, because what follows describes the system's error.
    EXPECT_TRUE(written.error().message().starts_with("IO error while reading/writing frame: ")) << written.error().message();
    EXPECT_NE(written.error().find<TransportError>()->get_if<IoFailure>(), nullptr);
    // Signal handling belongs to the whole process, so the earlier setting is put back for the
    // tests that run later.
    sigaction(SIGPIPE, &previous, nullptr);
}

} // namespace
} // namespace quillmark::plugin::wire
