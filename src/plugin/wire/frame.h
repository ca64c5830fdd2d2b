// The Content-Length frame codec: one message per frame over a byte stream, shared by the
// plug-in host, the MCP server's standard-input framing and the tracker's MCP client.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "plugin/wire/byte_reader.h"
#include "plugin/wire/byte_writer.h"
#include "plugin/wire/transport_error.h"

namespace quillmark::plugin::wire {

// The ceiling every user passes: 8 MiB.
inline constexpr std::uint64_t kFrameCeiling = 8388608;
// A header line, its LF included, is at most this long.
inline constexpr std::size_t kMaxHeaderLine = 8192;

// Reads one frame and returns its body bytes. A failure is typed as TransportError (find it
// with `error().find<TransportError>()`); after one the stream is no longer usable for framing.
// A declared length above `ceiling` is refused before any body byte is read or allocated.
base::Result<std::string> read_frame(BufferedReader& reader, std::uint64_t ceiling);

// read_frame into a buffer the caller keeps from one frame to the next, so a reader of many
// frames allocates and faults in its body memory once rather than per frame. On success `body`
// holds exactly the frame's bytes; after a failure its contents are unspecified.
base::Result<void> read_frame_into(BufferedReader& reader, std::uint64_t ceiling, std::string& body);

// Writes "Content-Length: N\r\n\r\n" and the body, then flushes. A failure is TransportError's
// Io variant.
base::Result<void> write_frame(ByteSink& writer, std::string_view body);

// The value of a Content-Length header: an unsigned 64-bit decimal number with an optional
// leading "+", nothing else.
bool parse_content_length(std::string_view value, std::uint64_t& length);

} // namespace quillmark::plugin::wire
