// The degraded session runs on serve's own thread: no runtime, no pool, no threads.
#include "mcp/session/degraded.h"

#include "base/json/json.h"
#include "mcp/session/jsonrpc.h"
#include "mcp/session/stdio_reader.h"
#include "mcp/session/stdio_writer.h"

namespace quillmark::mcp {
namespace {

// A negative stop_fd, the default of run_degraded_session, selects a plain reader over in_fd; any
// other value, 0 included, adds the descriptor that can end the input.
plugin::wire::BufferedReader input_over(int in_fd, int stop_fd) {
    if (stop_fd < 0) return plugin::wire::BufferedReader::over_borrowed_fd(in_fd);
    return plugin::wire::BufferedReader(std::make_unique<WakeableFdSource>(in_fd, stop_fd));
}

base::Result<void> degraded_loop(const std::filesystem::path& root, int in_fd, int out_fd, int stop_fd) {
    auto input = input_over(in_fd, stop_fd);
    auto out = plugin::wire::FdSink::borrow(out_fd);
    // Kept outside the loop because each request receives only a view of this text.
    const std::string root_text = root.string();
    for (;;) {
        ReadResult read = read_mcp_message(input);
        if (std::holds_alternative<EndOfInput>(read)) return base::ok();
        // A reader error ends the session, unlike a body that is not JSON, which is answered below
        // before reading goes on.
        if (auto* error = std::get_if<base::Error>(&read)) return std::move(*error);
        auto& message = std::get<StdioMessage>(read);
        auto parsed = parse_message_body(message.body);
        std::optional<base::Json> reply = parsed.ok() ? handle_mcp_request(parsed.value(), root_text)
                                                      : std::optional<base::Json>(parse_error_response());
        // A notification yields no reply, so nothing may be written for it.
        if (!reply) continue;
        // The reply uses the framing its own message arrived in, so one session can mix framings.
        QM_TRY(write_framed_response(out, response_to_json(*reply), message.framing));
    }
}

} // namespace

base::Result<void> run_degraded_session(const std::filesystem::path& project_root, int in_fd, int out_fd,
                                        int stop_fd) {
    // The context is added in this one place, so read and write failures from the loop carry the
    // same prefix.
    return degraded_loop(project_root, in_fd, out_fd, stop_fd).context("serve degraded MCP stdio (no index)");
}

} // namespace quillmark::mcp
