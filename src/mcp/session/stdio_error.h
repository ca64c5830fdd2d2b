// How one MCP message arrived on standard input, and the error of the stdio layer: any of its
// three kinds ends the session.
#pragma once

#include <string>

#include "base/errors/result.h"

namespace quillmark::mcp {

// Answers leave in the framing of the message they answer.
enum class StdioFraming { JsonLine, ContentLength };

class McpStdioError {
public:
    enum class Kind { Transport, Json, Runtime };

    McpStdioError(Kind kind, std::string cause) : m_kind(kind), m_cause(std::move(cause)) {}

    Kind kind() const { return m_kind; }
    const std::string& cause() const { return m_cause; }
    // "MCP transport error: {}", "invalid JSON-RPC frame body: {}" or "MCP runtime error: {}".
    std::string message() const;

    // The cause as its own frame with this error on top, so a printed chain shows both.
    base::Error into_error() const;

private:
    Kind m_kind;
    std::string m_cause;
};

inline base::Error stdio_error(McpStdioError::Kind kind, std::string cause) {
    return McpStdioError(kind, std::move(cause)).into_error();
}

} // namespace quillmark::mcp
