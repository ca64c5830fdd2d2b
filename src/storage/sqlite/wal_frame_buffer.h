// The gathering of one write-ahead log's writes, apart from SQLite's VFS types so that it can
// be driven write by write: bytes that follow on from one another wait, and go to the file as
// one write once a commit frame is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quillmark::storage {

// The wrapped log file; results are SQLite result codes.
class WalFile {
public:
    virtual ~WalFile() = default;
    virtual int write(const void* data, std::size_t length, std::int64_t offset) = 0;
    virtual int read(void* out, std::size_t length, std::int64_t offset) = 0;
};

class WalFrameBuffer {
public:
    // The default VFS writes at most 128 KiB less one byte a call (it masks longer lengths,
    // writes short and reports the disk full), so that is the most one write can carry: about
    // 31 frames of 4 KiB pages.
    static constexpr std::size_t kCapacity = (std::size_t{128} << 10) - 1;

    // Buffers or writes `data`. Before it returns, what is buffered has been written (and a
    // failure is its result) when the bytes complete a commit frame, or rewrite a commit
    // frame's header in place; when they do not follow on from the buffer or would not fit,
    // the buffer is written first.
    int write(WalFile& file, const void* data, std::size_t length, std::int64_t offset);
    // Writes what is buffered; the bytes are dropped on failure as on success.
    int flush(WalFile& file);
    bool empty() const { return m_length == 0; }

private:
    bool note_commit_frames(std::int64_t from);
    void probe_header(WalFile& file);
    std::int64_t end() const { return m_start + static_cast<std::int64_t>(m_length); }

    std::unique_ptr<unsigned char[]> m_data; // allocated on the first buffered write
    std::size_t m_length = 0;
    std::int64_t m_start = 0;
    // Where the last commit frame seen ends; the buffer is written once it holds that byte.
    std::int64_t m_commit_end = 0;
    std::uint32_t m_page_size = 0; // 0: not known, writes go straight through
    bool m_header_probed = false;
    // The end of what has been written to the log since its header: a write that starts
    // before it rewrites frames in place.
    std::int64_t m_frontier = 0;
};

} // namespace quillmark::storage
