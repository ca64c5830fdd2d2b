// Named threads: the name shows in ps, top and debuggers; a named thread's entry point catches
// every exception so that none ends the process.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/errors/result.h"

namespace quillmark::base {

// The kernel keeps at most 15 bytes of a thread name: longer names are cut at a UTF-8
// character boundary (and at a NUL byte). Failure to set the name is ignored.
std::string kernel_thread_name(std::string_view name);
void set_current_thread_name(std::string_view name);
std::string current_thread_name();

namespace detail {
// Names the thread and runs `invoke(body)`; an escaping exception is logged at error level
// under "quillmark::thread" with the thread's full name.
void run_named_thread(const std::string& name, void (*invoke)(void*), void* body) noexcept;
Error thread_spawn_error(const std::string& name, const std::exception& ex);
} // namespace detail

// Starts a thread that names itself and runs `body`. The thread is joinable: the caller joins
// it. Fails when the system cannot start another thread.
template <class F>
Result<std::thread> spawn_named_thread(std::string name, F&& body) {
    using Body = std::decay_t<F>;
    try {
        return std::thread([name, body = Body(std::forward<F>(body))]() mutable {
            detail::run_named_thread(name, [](void* b) { (*static_cast<Body*>(b))(); }, &body);
        });
    } catch (const std::exception& ex) {
        return detail::thread_spawn_error(name, ex);
    }
}

} // namespace quillmark::base
