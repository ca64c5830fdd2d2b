// A tracker request run as a numbered task of a tool call: its result, or the failure text of
// a throw, which the tool turns into its own message.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/errors/result.h"
#include "mcp/pipeline/tool_call.h"
#include "mcp/session/server.h"

namespace quillmark::mcp {

template <class T>
struct TaskOutcome {
    std::optional<base::Result<T>> value; // none when the task threw
    std::string failure;
};

template <class T>
TaskOutcome<T> tracker_task(const ToolCall& call, const std::function<base::Result<T>()>& run) {
    const std::uint64_t number = call.server.task_counter->fetch_add(1) + 1;
    TaskOutcome<T> out;
    try {
        out.value.emplace(run());
    } catch (const std::exception& ex) {
        out.failure = fmt::format("task {} panicked with message {}", number, ex.what());
    } catch (...) {
        out.failure = fmt::format("task {} panicked", number);
    }
    return out;
}

} // namespace quillmark::mcp
