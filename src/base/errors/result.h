// Errors as values: a Result<T> holds either a value or an Error, and an Error is a chain of
// messages (the first failure at the bottom, each step's context above it) that may carry a
// typed error a caller can inspect.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

namespace quillmark::base {

class Error;

namespace detail {
// A Result read the wrong way round is a bug in its caller, never a state to recover from. These
// say which mistake it was (and, for value(), the error that was not looked at) on stderr and
// abort, in every build: out of line and cold, so the checks cost one compare on the hot path.
[[noreturn, gnu::cold, gnu::noinline]] void result_value_on_error(const Error& error) noexcept;
[[noreturn, gnu::cold, gnu::noinline]] void result_error_on_value(const char* accessor) noexcept;
} // namespace detail

// Dropping an Error unexamined loses a failure; the type makes it visible.
class [[nodiscard]] Error {
public:
    // A plain failure with one message.
    explicit Error(std::string message) { m_frames.push_back(Frame{std::move(message), nullptr, nullptr}); }

    // A typed failure: `E` has `std::string message() const`. The value stays inspectable with
    // `find<E>()` after contexts are added on top of it.
    template <class E>
        requires requires(const E& e) { { e.message() } -> std::convertible_to<std::string>; }
    static Error typed(E e) {
        Error err(std::string{});
        err.m_frames.clear();
        err.push_typed(std::move(e));
        return err;
    }

    // Wraps this error under a typed error whose message becomes the new top.
    template <class E>
    Error wrap(E e) && {
        push_typed(std::move(e));
        return std::move(*this);
    }

    // Adds a context message on top of the chain.
    Error context(std::string message) && {
        m_frames.push_back(Frame{std::move(message), nullptr, nullptr});
        return std::move(*this);
    }
    void add_context(std::string message) { m_frames.push_back(Frame{std::move(message), nullptr, nullptr}); }

    // The top message: the last context added, or the failure itself.
    const std::string& message() const { return m_frames.back().message; }

    // Every message, outermost first.
    std::vector<std::string> chain() const {
        std::vector<std::string> out;
        out.reserve(m_frames.size());
        for (auto it = m_frames.rbegin(); it != m_frames.rend(); ++it) out.push_back(it->message);
        return out;
    }

    // The messages below the top, outermost first.
    std::vector<std::string> causes() const {
        auto all = chain();
        all.erase(all.begin());
        return all;
    }

    // The innermost typed error of type E in the chain, or nullptr.
    template <class E>
    const E* find() const {
        for (const auto& f : m_frames)
            if (f.type != nullptr && *f.type == typeid(E)) return static_cast<const E*>(f.payload.get());
        return nullptr;
    }

    // "top: cause: cause", for logs that want one line.
    std::string joined(std::string_view separator = ": ") const {
        std::string out;
        for (auto it = m_frames.rbegin(); it != m_frames.rend(); ++it) {
            if (!out.empty()) out += separator;
            out += it->message;
        }
        return out;
    }

private:
    struct Frame {
        std::string message;
        std::shared_ptr<const void> payload;
        const std::type_info* type;
    };

    template <class E>
    void push_typed(E e) {
        std::string msg = e.message();
        m_frames.push_back(Frame{std::move(msg), std::make_shared<const E>(std::move(e)), &typeid(E)});
    }

    std::vector<Frame> m_frames; // innermost first
};

template <class T>
class [[nodiscard]] Result {
public:
    using value_type = T;

    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_v(std::in_place_index<1>, std::move(error)) {}
    template <class U>
        requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
                 !std::is_same_v<std::decay_t<U>, Error> && !std::is_same_v<std::decay_t<U>, Result>)
    Result(U&& value) : m_v(std::in_place_index<0>, T(std::forward<U>(value))) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return *checked_value(); }
    const T& value() const& { return *checked_value(); }
    T&& value() && { return std::move(*checked_value()); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T value_or(T fallback) && { return ok() ? std::move(*std::get_if<0>(&m_v)) : std::move(fallback); }

    const Error& error() const { return *checked_error("error()"); }
    Error&& take_error() && { return std::move(*checked_error("take_error()")); }

    Result context(std::string message) && {
        if (!ok()) return std::get<1>(std::move(m_v)).context(std::move(message));
        return std::move(*this);
    }
    // The message is built only on failure.
    template <class F>
        requires std::is_invocable_r_v<std::string, F>
    Result with_context(F&& make) && {
        if (!ok()) return std::get<1>(std::move(m_v)).context(make());
        return std::move(*this);
    }

private:
    T* checked_value() const {
        if (m_v.index() != 0) [[unlikely]]
            detail::result_value_on_error(*std::get_if<1>(&m_v));
        return const_cast<T*>(std::get_if<0>(&m_v));
    }
    Error* checked_error(const char* accessor) const {
        if (m_v.index() != 1) [[unlikely]]
            detail::result_error_on_value(accessor);
        return const_cast<Error*>(std::get_if<1>(&m_v));
    }

    std::variant<T, Error> m_v;
};

template <>
class [[nodiscard]] Result<void> {
public:
    using value_type = void;

    Result() = default;
    Result(Error error) : m_error(std::make_unique<Error>(std::move(error))) {}
    Result(const Result& other) : m_error(other.m_error ? std::make_unique<Error>(*other.m_error) : nullptr) {}
    Result(Result&&) noexcept = default;
    Result& operator=(const Result& other) {
        m_error = other.m_error ? std::make_unique<Error>(*other.m_error) : nullptr;
        return *this;
    }
    Result& operator=(Result&&) noexcept = default;

    bool ok() const { return m_error == nullptr; }
    explicit operator bool() const { return ok(); }
    void value() const {
        if (m_error != nullptr) [[unlikely]]
            detail::result_value_on_error(*m_error);
    }

    const Error& error() const { return *checked_error("error()"); }
    Error&& take_error() && { return std::move(*checked_error("take_error()")); }

    Result context(std::string message) && {
        if (!ok()) m_error->add_context(std::move(message));
        return std::move(*this);
    }
    template <class F>
        requires std::is_invocable_r_v<std::string, F>
    Result with_context(F&& make) && {
        if (!ok()) m_error->add_context(make());
        return std::move(*this);
    }

private:
    Error* checked_error(const char* accessor) const {
        if (m_error == nullptr) [[unlikely]]
            detail::result_error_on_value(accessor);
        return m_error.get();
    }

    std::unique_ptr<Error> m_error;
};

inline Result<void> ok() { return {}; }

// A failure built from an error-returning helper, for `return fail("...")`.
inline Error fail(std::string message) { return Error(std::move(message)); }

} // namespace quillmark::base

// Unwraps a Result or returns its error from the enclosing function (which must return a
// Result). Evaluates to the value; works for Result<void> as a statement.
#define QM_TRY(...)                                                          \
    ({                                                                       \
        auto&& qm_try_result_ = (__VA_ARGS__);                               \
        if (!qm_try_result_.ok()) return std::move(qm_try_result_).take_error(); \
        std::move(qm_try_result_).value();                                   \
    })

// As QM_TRY, adding a context message on the way out.
#define QM_TRY_CTX(expr, ...)                                                \
    ({                                                                       \
        auto&& qm_try_result_ = (expr);                                      \
        if (!qm_try_result_.ok())                                            \
            return std::move(qm_try_result_).take_error().context(__VA_ARGS__); \
        std::move(qm_try_result_).value();                                   \
    })
