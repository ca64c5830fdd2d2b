// Thread names and the guarded entry point of named threads.
#include "base/runtime/thread_name.h"

#include <pthread.h>

#include <fmt/format.h>

#include "base/log/log.h"

namespace quillmark::base {
namespace {

constexpr std::size_t kKernelNameBytes = 15;
constexpr std::string_view kTarget = "quillmark::thread";

// UTF-8 continuation bytes have the bit form 10xxxxxx, so the top two bits decide.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

} // namespace

std::string kernel_thread_name(std::string_view name) {
    name = name.substr(0, name.find('\0'));
    if (name.size() <= kKernelNameBytes) return std::string(name);
    // name[cut] is the first byte dropped; while it continues a character, the cut moves back to
    // that character's lead byte. With 14 ASCII bytes and a two-byte character, cut goes from 15
    // to 14 and the character is dropped whole.
    std::size_t cut = kKernelNameBytes;
    while (cut > 0 && is_continuation_byte(name[cut])) --cut;
    return std::string(name.substr(0, cut));
}

void set_current_thread_name(std::string_view name) {
    std::string kept = kernel_thread_name(name);
    (void)::pthread_setname_np(::pthread_self(), kept.c_str());
}

std::string current_thread_name() {
    // One byte more than the kernel keeps, for the terminating NUL.
    char buffer[kKernelNameBytes + 1] = {};
    if (::pthread_getname_np(::pthread_self(), buffer, sizeof buffer) != 0) return {};
    return buffer;
}

namespace detail {

// The callable comes as an untyped pointer with a function that casts it back, so this handler
// need not be a template. It must outlive the call.
void run_named_thread(const std::string& name, void (*invoke)(void*), void* body) noexcept {
    set_current_thread_name(name);
    try {
        invoke(body);
    } catch (const std::exception& ex) {
        log::error(kTarget, "thread ended by an uncaught exception", {{"thread", name}, {"error", ex.what()}});
    } catch (...) {
        log::error(kTarget, "thread ended by an uncaught exception", {{"thread", name}, {"error", "unknown exception"}});
    }
}

Error thread_spawn_error(const std::string& name, const std::exception& ex) {
    return Error(ex.what()).context(fmt::format("spawn thread {}", name));
}

} // namespace detail

} // namespace quillmark::base
