// Reading one frame: a lenient header block bounded per line, then a body of exactly the
// declared length, checked against the caller's ceiling before it is allocated.
#include "plugin/wire/frame.h"

#include <charconv>
#include <optional>

#include "base/text/ascii.h"
#include "base/text/unicode_trim.h"
#include "plugin/wire/utf8_error.h"

namespace quillmark::plugin::wire {
namespace {

base::Error transport_error(TransportError::Variant variant) {
    return base::Error::typed(TransportError(std::move(variant)));
}

base::Error io_error(const base::Error& cause) { return transport_error(IoFailure{IoErrorKind::Other, cause.joined()}); }

// One line up to and including its LF, at most kMaxHeaderLine bytes; shorter (possibly empty
// or without its LF) when the stream ends.
base::Result<std::string> read_header_line(BufferedReader& reader) {
    std::string line;
    while (line.size() < kMaxHeaderLine) {
        auto filled = reader.fill();
        if (!filled.ok()) return io_error(filled.error());
        std::string_view available = filled.value();
        if (available.empty()) return line;
        available = available.substr(0, kMaxHeaderLine - line.size());
        std::size_t lf = available.find('\n');
        std::size_t take = lf == std::string_view::npos ? available.size() : lf + 1;
        line.append(available.substr(0, take));
        reader.consume(take);
        if (lf != std::string_view::npos) return line;
    }
    return transport_error(MalformedHeader{"header line exceeded 8192-byte limit"});
}

// Reads header lines up to the blank line; the declared length, last occurrence winning.
base::Result<std::uint64_t> read_header_block(BufferedReader& reader) {
    std::optional<std::uint64_t> length;
    for (;;) {
        std::string line = QM_TRY(read_header_line(reader));
        if (auto fault = utf8_error_description(line)) {
            return transport_error(MalformedHeader{"header line is not valid UTF-8: " + *fault});
        }
        if (line == "\n" || line == "\r\n") break;
        if (line.empty()) return transport_error(IoFailure{IoErrorKind::UnexpectedEof, "EOF in header section"});
        std::string_view text = line;
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
        if (text.empty()) continue;
        std::size_t colon = text.find(':');
        if (colon == std::string_view::npos) return transport_error(MalformedHeader{std::string(text)});
        std::string_view name = base::trim_unicode_whitespace(text.substr(0, colon));
        std::string_view value = base::trim_unicode_whitespace(text.substr(colon + 1));
        if (!base::ascii_iequals(name, "content-length")) continue;
        std::uint64_t parsed = 0;
        if (!parse_content_length(value, parsed)) return transport_error(InvalidContentLength{std::string(value)});
        length = parsed;
    }
    if (!length) return transport_error(MissingContentLength{});
    return *length;
}

} // namespace

bool parse_content_length(std::string_view value, std::uint64_t& length) {
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return false;
    for (char c : value)
        if (c < '0' || c > '9') return false;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    return ec == std::errc() && end == value.data() + value.size();
}

base::Result<void> read_frame_into(BufferedReader& reader, std::uint64_t ceiling, std::string& body) {
    std::uint64_t length = QM_TRY(read_header_block(reader));
    if (length > ceiling) return transport_error(FrameTooLarge{length, ceiling});
    // Within the capacity a kept buffer already has, this neither allocates nor touches new pages.
    body.resize(static_cast<std::size_t>(length));
    std::size_t received = 0;
    while (received < body.size()) {
        auto got = reader.read(body.data() + received, body.size() - received);
        if (!got.ok()) return io_error(got.error());
        if (got.value() == 0) return transport_error(TruncatedBody{length, received});
        received += got.value();
    }
    return base::ok();
}

base::Result<std::string> read_frame(BufferedReader& reader, std::uint64_t ceiling) {
    std::string body;
    QM_TRY(read_frame_into(reader, ceiling, body));
    return body;
}

} // namespace quillmark::plugin::wire
