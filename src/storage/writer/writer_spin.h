// A short busy wait before blocking: a sender awaiting its reply and the actor awaiting the next
// command are usually answered within tens of microseconds, far less than it costs to put a
// thread to sleep and wake it again, so each side polls for a bounded time before it sleeps.
#pragma once

#include <chrono>

namespace quillmark::storage::writer::detail {

inline constexpr std::chrono::microseconds kSpinWindow{200};

// Polls `ready` until it holds or the window has passed; true when it held.
template <class F>
bool spin_until(F&& ready) {
    const auto deadline = std::chrono::steady_clock::now() + kSpinWindow;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) return true;
            __builtin_ia32_pause();
        }
        if (std::chrono::steady_clock::now() >= deadline) return ready();
    }
}

} // namespace quillmark::storage::writer::detail
