// Byte output for the frame codec: a descriptor (a plug-in's standard input, the program's
// standard output), a standard stream or a string. Writes are collected until `flush`, which
// pushes everything out before it returns.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "base/files/fd.h"

namespace quillmark::plugin::wire {

// An Error's message is the stream's or operating system's text.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual base::Result<void> write(std::string_view bytes) = 0;
    virtual base::Result<void> flush() = 0;
};

// Buffers until `flush`, then writes the whole buffer to the descriptor, retrying interrupted
// and partial writes. An owned descriptor is closed with the sink, a borrowed one is not.
class FdSink final : public ByteSink {
public:
    explicit FdSink(base::UniqueFd owned) : m_fd(owned.get()), m_owned(std::move(owned)) {}
    static FdSink borrow(int fd) { return FdSink(fd); }

    base::Result<void> write(std::string_view bytes) override;
    base::Result<void> flush() override;

private:
    explicit FdSink(int borrowed) : m_fd(borrowed) {}
    int m_fd;
    base::UniqueFd m_owned;
    std::string m_pending;
};

// A standard output stream, not owned.
class OstreamSink final : public ByteSink {
public:
    explicit OstreamSink(std::ostream& out) : m_out(out) {}
    base::Result<void> write(std::string_view bytes) override;
    base::Result<void> flush() override;

private:
    std::ostream& m_out;
};

// Collects everything written, for tests and in-memory exchanges.
class StringSink final : public ByteSink {
public:
    base::Result<void> write(std::string_view bytes) override;
    base::Result<void> flush() override { return base::ok(); }
    const std::string& bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

} // namespace quillmark::plugin::wire
