/*
 * Turns a stdio failure into text by its kind, and into a general error that still carries the
 * typed one for callers to find.
 */
#include "mcp/session/stdio_error.h"

namespace quillmark::mcp {

std::string McpStdioError::message() const {
    switch (m_kind) {
    case Kind::Transport: return "MCP transport error: " + m_cause;
    case Kind::Json: return "invalid JSON-RPC frame body: " + m_cause;
    case Kind::Runtime: return "MCP runtime error: " + m_cause;
    }
    return m_cause;
}

base::Error McpStdioError::into_error() const { return base::Error(m_cause).wrap(*this); }

} // namespace quillmark::mcp
