// Byte sources and the buffer the frame codec reads through.
#include "plugin/wire/byte_reader.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "base/errors/os_error.h"

namespace quillmark::plugin::wire {

// Supplies bytes from a descriptor, a string or a stream behind one read contract, and buffers
// them for the frame codec. A source may return fewer bytes than asked, and 0 means the end, so
// callers loop until they have enough. BufferedReader keeps unread bytes between m_begin and m_end
// and goes back to its source only once that range is empty.
base::Result<std::size_t> FdSource::read(char* into, std::size_t capacity) {
    for (;;) {
        ssize_t got = ::read(m_fd, into, capacity);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        return base::os_error(errno);
    }
}

base::Result<std::size_t> StringSource::read(char* into, std::size_t capacity) {
    // m_offset never passes the size, so the subtraction cannot wrap. With "abcde" and a capacity
    // of 3, successive reads give 3, 2 and then 0.
    std::size_t count = std::min(capacity, m_bytes.size() - m_offset);
    std::memcpy(into, m_bytes.data() + m_offset, count);
    m_offset += count;
    return count;
}

base::Result<std::size_t> IstreamSource::read(char* into, std::size_t capacity) {
    // Must come before get(), which would take a byte that has no room in the caller's buffer.
    if (capacity == 0) return std::size_t{0};
    if (m_in.bad()) return base::fail("input stream is in a failed state");
    // One blocking byte, then whatever the stream already holds: a peer that sends a short
    // frame and waits is answered instead of waiting for a full buffer.
    int first = m_in.get();
    if (first == std::char_traits<char>::eof()) {
        if (m_in.bad()) return base::fail("input stream read failed");
        // Hitting the end sets eofbit and failbit, and with them set later reads would fail at
        // once. Clearing both lets the next call try the stream again; badbit is kept.
        m_in.clear(m_in.rdstate() & ~(std::ios::eofbit | std::ios::failbit));
        return std::size_t{0};
    }
    into[0] = static_cast<char>(first);
    std::streamsize more = m_in.readsome(into + 1, static_cast<std::streamsize>(capacity - 1));
    if (m_in.bad()) return base::fail("input stream read failed");
    return 1 + static_cast<std::size_t>(more < 0 ? 0 : more);
}

BufferedReader::BufferedReader(std::unique_ptr<ByteSource> source, std::size_t capacity)
    : m_source(std::move(source)), m_buffer(capacity == 0 ? 1 : capacity, '\0') {}

base::Result<std::string_view> BufferedReader::fill() {
    if (m_begin == m_end) {
        m_begin = 0;
        m_end = QM_TRY(m_source->read(m_buffer.data(), m_buffer.size()));
    }
    return std::string_view(m_buffer.data() + m_begin, m_end - m_begin);
}

void BufferedReader::consume(std::size_t count) { m_begin += std::min(count, m_end - m_begin); }

base::Result<std::size_t> BufferedReader::read(char* into, std::size_t count) {
    // Large reads skip the copy through the buffer. With 100 bytes buffered and 10000 wanted, the
    // first call returns 100 and the next, for 9900, goes straight to the source.
    if (m_begin == m_end && count >= m_buffer.size()) return m_source->read(into, count);
    std::string_view available = QM_TRY(fill());
    std::size_t taken = std::min(count, available.size());
    std::memcpy(into, available.data(), taken);
    consume(taken);
    return taken;
}

} // namespace quillmark::plugin::wire
