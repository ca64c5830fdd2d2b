// Descriptor, stream and string sinks for the frame codec.
#include "plugin/wire/byte_writer.h"

#include <cerrno>
#include <unistd.h>

#include "base/files/fd.h"

namespace quillmark::plugin::wire {

base::Result<void> FdSink::write(std::string_view bytes) {
    m_pending.append(bytes);
    return base::ok();
}

base::Result<void> FdSink::flush() {
    auto written = base::write_all(m_fd, m_pending);
    // What could not be written is dropped: the stream is no longer usable for framing.
    m_pending.clear();
    return written;
}

base::Result<void> OstreamSink::write(std::string_view bytes) {
    m_out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!m_out) return base::fail("output stream write failed");
    return base::ok();
}

base::Result<void> OstreamSink::flush() {
    m_out.flush();
    if (!m_out) return base::fail("output stream flush failed");
    return base::ok();
}

base::Result<void> StringSink::write(std::string_view bytes) {
    m_bytes.append(bytes);
    return base::ok();
}

} // namespace quillmark::plugin::wire
