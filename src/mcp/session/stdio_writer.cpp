/*
 * Sends one answer in the framing its request used, mapping each sink or codec failure to the
 * stdio error kind of that path.
 */
#include "mcp/session/stdio_writer.h"

#include "plugin/wire/frame.h"

namespace quillmark::mcp {

base::Result<void> write_framed_response(plugin::wire::ByteSink& out, std::string_view text, StdioFraming framing) {
    if (framing == StdioFraming::ContentLength) {
        auto written = plugin::wire::write_frame(out, text);
        if (written.ok()) return base::ok();
        const auto* transport = written.error().find<plugin::wire::TransportError>();
        return stdio_error(McpStdioError::Kind::Transport,
                           transport != nullptr ? transport->message() : written.error().joined());
    }
    // Each step runs only if the one before succeeded, so the first failure is the one reported.
    // The flush pushes the answer out to a peer that is waiting for it.
    auto written = out.write(text);
    if (written.ok()) written = out.write("\n");
    if (written.ok()) written = out.flush();
    if (written.ok()) return base::ok();
    return stdio_error(McpStdioError::Kind::Runtime, written.error().joined());
}

} // namespace quillmark::mcp
