// The failure of reading or writing one Content-Length frame: six variants with fixed texts,
// shared by every user of the frame codec.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace quillmark::plugin::wire {

// Callers branch on the kind: the end of the input before a header is how a peer that simply
// stops talking looks.
enum class IoErrorKind { UnexpectedEof, Other };

struct IoFailure {
    IoErrorKind kind = IoErrorKind::Other;
    std::string text; // the stream's or operating system's own text
};
struct MissingContentLength {};
struct InvalidContentLength {
    std::string value; // the trimmed header value
};
struct FrameTooLarge {
    std::uint64_t observed = 0;
    std::uint64_t ceiling = 0;
};
struct TruncatedBody {
    std::uint64_t expected = 0;
    std::uint64_t actual = 0;
};
struct MalformedHeader {
    std::string line;
};

class TransportError {
public:
    using Variant =
        std::variant<IoFailure, MissingContentLength, InvalidContentLength, FrameTooLarge, TruncatedBody, MalformedHeader>;

    TransportError(Variant variant) : m_variant(std::move(variant)) {}

    const Variant& variant() const { return m_variant; }
    template <class V>
    const V* get_if() const { return std::get_if<V>(&m_variant); }

    // True for the Io variant of kind unexpected end of file.
    bool is_unexpected_eof() const;

    std::string message() const;

private:
    Variant m_variant;
};

} // namespace quillmark::plugin::wire
