// Buffered byte input for the frame codec. The reader is kept by its owner from one frame to
// the next, so bytes that arrive after a frame wait in its buffer for the next read; sources
// exist for a file descriptor (pipes, standard input), a string and a standard stream.
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "base/files/fd.h"

namespace quillmark::plugin::wire {

// Where bytes come from. A read returns how many bytes it placed (0 at the end of the stream)
// or an Error whose message is the stream's or operating system's text.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual base::Result<std::size_t> read(char* into, std::size_t capacity) = 0;
};

// Reads a descriptor; a read interrupted by a signal is retried. An owned descriptor is closed
// with the source, a borrowed one (standard input) is left open.
class FdSource final : public ByteSource {
public:
    explicit FdSource(base::UniqueFd owned) : m_fd(owned.get()), m_owned(std::move(owned)) {}
    static std::unique_ptr<FdSource> borrow(int fd) { return std::unique_ptr<FdSource>(new FdSource(fd)); }
    base::Result<std::size_t> read(char* into, std::size_t capacity) override;

private:
    explicit FdSource(int borrowed) : m_fd(borrowed) {}
    int m_fd;
    base::UniqueFd m_owned;
};

// The bytes of one string, then the end of the stream.
class StringSource final : public ByteSource {
public:
    explicit StringSource(std::string bytes) : m_bytes(std::move(bytes)) {}
    base::Result<std::size_t> read(char* into, std::size_t capacity) override;

private:
    std::string m_bytes;
    std::size_t m_offset = 0;
};

// A standard input stream, not owned; a stream that goes bad is an error.
class IstreamSource final : public ByteSource {
public:
    explicit IstreamSource(std::istream& in) : m_in(in) {}
    base::Result<std::size_t> read(char* into, std::size_t capacity) override;

private:
    std::istream& m_in;
};

class BufferedReader {
public:
    static constexpr std::size_t kDefaultCapacity = 8192;

    explicit BufferedReader(std::unique_ptr<ByteSource> source, std::size_t capacity = kDefaultCapacity);

    static BufferedReader over_fd(base::UniqueFd fd) { return BufferedReader(std::make_unique<FdSource>(std::move(fd))); }
    static BufferedReader over_borrowed_fd(int fd) { return BufferedReader(FdSource::borrow(fd)); }
    static BufferedReader over_string(std::string bytes) {
        return BufferedReader(std::make_unique<StringSource>(std::move(bytes)));
    }
    static BufferedReader over_istream(std::istream& in) { return BufferedReader(std::make_unique<IstreamSource>(in)); }

    // The buffered bytes, reading once from the source when none are left; empty at the end of
    // the stream. The view is valid until the next call on the reader.
    base::Result<std::string_view> fill();

    // Marks `count` buffered bytes (at most those `fill` returned) as used.
    void consume(std::size_t count);

    // Up to `count` bytes into `into`: buffered bytes first; with the buffer empty a read of at
    // least a buffer's size goes straight to the source. 0 means the end of the stream.
    base::Result<std::size_t> read(char* into, std::size_t count);

private:
    std::unique_ptr<ByteSource> m_source;
    std::string m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
};

} // namespace quillmark::plugin::wire
