/*
 * Checks how a byte stream is cut into MCP messages, either one per line or a body behind a
 * Content-Length header, and how a wake ends a read that has no data. The framing and ceiling
 * cases go through read_all, which drains one reader and turns each result into a prefixed string,
 * so a case is just an input and a list of strings. The wake case uses a real pipe and a second
 * thread instead.
 */
#include "mcp/session/stdio_reader.h"

#include <gtest/gtest.h>

namespace quillmark::mcp {
namespace {

using plugin::wire::BufferedReader;

// Every result up to and including the first that is not a message, as text.
std::vector<std::string> read_all(std::string input) {
    auto reader = BufferedReader::over_string(std::move(input));
    std::vector<std::string> out;
    for (;;) {
        ReadResult r = read_mcp_message(reader);
        if (auto* m = std::get_if<StdioMessage>(&r)) {
            out.push_back((m->framing == StdioFraming::JsonLine ? "line:" : "frame:") + m->body);
            continue;
        }
        if (std::holds_alternative<EndOfInput>(r)) {
            out.push_back("eof");
        } else {
            // The joined text holds the outer transport error and its cause, so the cases pin
            // both.
            out.push_back("error:" + std::get<base::Error>(r).joined(" | "));
        }
        // An error ends the list just as end of input does; nothing is read after it.
        return out;
    }
}

TEST(ReadMcpMessage, SplitsBothFramings) {
    // The first byte after blank lines picks the framing: a brace, bracket, space, tab or form
    // feed starts a line message, while "4" or a vertical tab starts a header. Carriage returns
    // are dropped only directly before the line feed. Input that ends inside the header is plain
    // end of input, but a body cut short is an error.
    struct Case {
        std::string input;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {"eof"}},
        {"\r\n\n\r\r\n", {"eof"}},
        {"\n\r{\"a\":1}\r\n[2]\n", {"line:{\"a\":1}", "line:[2]", "eof"}},
        {"{\"a\":1}", {"line:{\"a\":1}", "eof"}},
        {"{\"a\":1}\r\r\r\n", {"line:{\"a\":1}", "eof"}},
        {"{\"a\"\r:1}\n", {"line:{\"a\"\r:1}", "eof"}},
        {" \t{\"a\":1}\n", {"line: \t{\"a\":1}", "eof"}},
        {"\f{}\n", {"line:\f{}", "eof"}},
        {"   \n", {"line:   ", "eof"}},
        {"Content-Length: 2\r\n\r\n{}{\"b\":2}\n", {"frame:{}", "line:{\"b\":2}", "eof"}},
        {"Content-Length: 2\r\n", {"eof"}},
        {"Content-Length: 5\r\n\r\n{}", {"error:MCP transport error: unexpected EOF in frame body; expected 5 bytes, got 2 | "
                                          "unexpected EOF in frame body; expected 5 bytes, got 2"}},
        {"42\n", {"error:MCP transport error: malformed header line: 42 | malformed header line: 42"}},
        {"\v{}\n", {"error:MCP transport error: malformed header line: \v{} | malformed header line: \v{}"}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_all(c.input), c.expected) << ::testing::PrintToString(c.input);
}

TEST(ReadMcpMessage, FrameCeilingIsInclusive) {
    // The header below spells the ceiling out as 8388608, so it must change together with
    // kMessageCeiling.
    std::string body(kMessageCeiling, ' ');
    body.front() = '{';
    body.back() = '}';
    auto ok = read_all("Content-Length: 8388608\r\n\r\n" + body);
    ASSERT_EQ(ok.size(), 2u);
    EXPECT_EQ(ok[0].size(), std::string("frame:").size() + kMessageCeiling);
    // No body follows, yet the error names the ceiling and not a short body: the declared length
    // is judged before the body is read.
    EXPECT_EQ(read_all("Content-Length: 8388609\r\n\r\n"),
              std::vector<std::string>{"error:MCP transport error: frame exceeds ceiling: observed 8388609 bytes, ceiling "
                                       "8388608 | frame exceeds ceiling: observed 8388609 bytes, ceiling 8388608"});
}

TEST(ReadMcpMessage, LineCeilingCountsTheBodyWithoutItsLineEnd) {
    // Two brackets and kMessageCeiling - 2 digits make exactly the ceiling; the three line-end
    // bytes added below do not count.
    std::string body = "[" + std::string(kMessageCeiling - 2, '1') + "]";
    auto ok = read_all(body + "\r\r\n");
    ASSERT_EQ(ok.size(), 2u);
    EXPECT_EQ(ok[0].size(), std::string("line:").size() + kMessageCeiling);
    // One more digit makes the body one byte too long.
    auto refused = read_all(body + "1\n");
    EXPECT_EQ(refused, std::vector<std::string>{"error:MCP transport error: line exceeds ceiling of 8388608 bytes | "
                                                "line exceeds ceiling of 8388608 bytes"});
}

TEST(WakeableFdSource, AWakeEndsABlockedRead) {
    auto pipe = base::make_pipe().value();
    auto wake = make_wake_fd().value();
    WakeableFdSource source(pipe.read.get(), wake.get());
    // The wake may come before or during the read, and either order must give zero bytes. Nothing
    // is written to the pipe, so no data can end the read.
    std::thread waker([&] { signal_wake_fd(wake.get()); });
    char buffer[8];
    auto got = source.read(buffer, sizeof buffer);
    waker.join();
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), 0u);
}

} // namespace
} // namespace quillmark::mcp
