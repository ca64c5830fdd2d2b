// One exchange with the tracker on an unnamed thread of its own, joined at once: the caller
// waits no longer than the client's own deadline, and what the thread owns (body, settings,
// client) is moved into it.
#pragma once

#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/errors/result.h"

namespace quillmark::federation::brindlet {

// What `work` returned; or "start {what} thread: {why}" when no thread could start, or
// "{what} thread panicked" when the work ended by an exception. Never throws.
template <class T, class Work>
base::Result<T> on_posting_thread(std::string_view what, Work work) {
    std::optional<base::Result<T>> result;
    try {
        std::thread worker([&result, &work] {
            try {
                result.emplace(work());
            } catch (...) {
                result.reset();
            }
        });
        worker.join();
    } catch (const std::system_error& e) {
        return base::Error(fmt::format("start {} thread: {}", what, e.what()));
    }
    if (!result) return base::Error(fmt::format("{} thread panicked", what));
    return std::move(*result);
}

} // namespace quillmark::federation::brindlet
