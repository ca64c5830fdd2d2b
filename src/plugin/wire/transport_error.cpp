// Display texts of frame codec failures.
#include "plugin/wire/transport_error.h"

#include <fmt/format.h>

namespace quillmark::plugin::wire {
namespace {

// Turns the error variant into its display text: message() hands Texts to std::visit, which picks
// the overload for the alternative held. An alternative that no overload fits fails to compile, so
// a new kind of failure needs its text here.
struct Texts {
    std::string operator()(const IoFailure& e) const {
        return fmt::format("IO error while reading/writing frame: {}", e.text);
    }
    std::string operator()(const MissingContentLength&) const { return "missing Content-Length header"; }
    std::string operator()(const InvalidContentLength& e) const {
        return fmt::format("malformed Content-Length header: {}", e.value);
    }
    std::string operator()(const FrameTooLarge& e) const {
        return fmt::format("frame exceeds ceiling: observed {} bytes, ceiling {}", e.observed, e.ceiling);
    }
    std::string operator()(const TruncatedBody& e) const {
        return fmt::format("unexpected EOF in frame body; expected {} bytes, got {}", e.expected, e.actual);
    }
    std::string operator()(const MalformedHeader& e) const { return fmt::format("malformed header line: {}", e.line); }
};

} // namespace

bool TransportError::is_unexpected_eof() const {
    // Null when another alternative is held. A TruncatedBody therefore gives false, although its
    // text also speaks of EOF.
    const auto* io = get_if<IoFailure>();
    return io != nullptr && io->kind == IoErrorKind::UnexpectedEof;
}

std::string TransportError::message() const { return std::visit(Texts{}, m_variant); }

} // namespace quillmark::plugin::wire
