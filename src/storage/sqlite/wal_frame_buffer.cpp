// One log's gathered writes: where its frames and commit frames are, and when they must be in
// the file.
#include "storage/sqlite/wal_frame_buffer.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace quillmark::storage {

namespace {

// The log's layout: a 32-byte header (magic, version, page size, ...), then frames of a
// 24-byte header (page number, database size after commit or 0, salts, checksums) and a page.
constexpr std::int64_t kWalHeaderSize = 32;
constexpr std::int64_t kFrameHeaderSize = 24;
constexpr std::int64_t kCommitFieldOffset = 4;
constexpr std::int64_t kCommitFieldSize = 4;

std::uint32_t read_be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// The page size a log header announces, or 0 when the bytes are not a log header.
std::uint32_t page_size_from_header(const unsigned char* header) {
    const std::uint32_t magic = read_be32(header);
    const std::uint32_t size = read_be32(header + 8);
    if (magic != 0x377f0682 && magic != 0x377f0683) return 0;
    if (size < 512 || size > 65536 || (size & (size - 1)) != 0) return 0;
    return size;
}

} // namespace

int WalFrameBuffer::flush(WalFile& file) {
    if (m_length == 0) return SQLITE_OK;
    const std::size_t length = std::exchange(m_length, 0);
    if (m_commit_end != 0 && m_start + static_cast<std::int64_t>(length) >= m_commit_end) m_commit_end = 0;
    return file.write(m_data.get(), length, m_start);
}

// Notes the commit frames whose "size after commit" field was completed by the bytes just
// buffered at [from, end of buffer); true if there was one. A field only partly in the buffer
// counts as a commit: the buffer is then written early, never late.
bool WalFrameBuffer::note_commit_frames(std::int64_t from) {
    const std::int64_t frame_size = kFrameHeaderSize + m_page_size;
    const std::int64_t field_end = kWalHeaderSize + kCommitFieldOffset + kCommitFieldSize;
    std::int64_t k = from >= field_end ? (from - field_end) / frame_size + 1 : 0;
    bool found = false;
    for (;; ++k) {
        const std::int64_t frame = kWalHeaderSize + k * frame_size;
        const std::int64_t field = frame + kCommitFieldOffset;
        if (field + kCommitFieldSize > end()) return found;
        if (field >= m_start && read_be32(m_data.get() + (field - m_start)) == 0) continue;
        m_commit_end = std::max(m_commit_end, frame + frame_size);
        found = true;
    }
}

// The page size of a log written before this buffer saw its header: from the file.
void WalFrameBuffer::probe_header(WalFile& file) {
    m_header_probed = true;
    unsigned char header[kWalHeaderSize];
    if (file.read(header, sizeof header, 0) != SQLITE_OK) return;
    m_page_size = page_size_from_header(header);
}

int WalFrameBuffer::write(WalFile& file, const void* data, std::size_t length, std::int64_t offset) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    const bool follows_on = m_length > 0 && offset == end();
    if (m_length > 0 && (!follows_on || m_length + length > kCapacity))
        if (const int rc = flush(file); rc != SQLITE_OK) return rc;

    if (offset < kWalHeaderSize) {
        // A new log starts: what the old one's frames said about commits no longer applies.
        m_page_size = offset == 0 && length >= kWalHeaderSize ? page_size_from_header(bytes) : 0;
        m_header_probed = true;
        m_commit_end = 0;
        m_frontier = 0;
    } else if (m_page_size == 0 && !m_header_probed) {
        probe_header(file);
    }
    const bool in_place = offset < m_frontier;
    m_frontier = std::max(m_frontier, offset + static_cast<std::int64_t>(length));

    if (m_page_size == 0 || length > kCapacity) return file.write(data, length, offset);
    if (!m_data) {
        m_data.reset(new (std::nothrow) unsigned char[kCapacity]);
        if (!m_data) return file.write(data, length, offset);
    }
    if (m_length == 0) m_start = offset;
    std::memcpy(m_data.get() + m_length, bytes, length);
    m_length += length;
    const bool commit_header = note_commit_frames(offset);
    // SQLite publishes a commit in the shared index right after its frame is written, by means
    // that cannot report an error, so the frames must be in the file and any failure known
    // before that write returns: once the commit frame's page is in the buffer, or at once when
    // the header is rewritten in place (new checksums) and no page follows it.
    if (m_commit_end != 0 && (end() >= m_commit_end || (commit_header && in_place))) return flush(file);
    return SQLITE_OK;
}

} // namespace quillmark::storage
