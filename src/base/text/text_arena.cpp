// The arena's blocks: a fixed size unless one text needs more.
#include "base/text/text_arena.h"

#include <algorithm>
#include <cstring>

namespace quillmark::base {

namespace {

constexpr std::size_t kBlockSize = std::size_t{256} * 1024;

} // namespace

std::string_view TextArena::keep(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (std::string_view part : parts) size += part.size();
    if (size == 0) return {};
    // A text never spans two blocks: when the last one has too little room, its remaining bytes
    // stay unused and a new block begins.
    if (m_blocks.empty() || m_blocks.back().size - m_used < size) {
        const std::size_t block = std::max(kBlockSize, size);
        m_blocks.push_back(Block{std::make_unique<char[]>(block), block});
        m_used = 0;
    }
    char* start = m_blocks.back().bytes.get() + m_used;
    char* out = start;
    for (std::string_view part : parts) {
        // An empty view may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (part.empty()) continue;
        std::memcpy(out, part.data(), part.size());
        out += part.size();
    }
    m_used += size;
    return {start, size};
}

void TextArena::release_before(const char* text) {
    if (text == nullptr) return; // an empty text lies in no block
    // Blocks stand in the order they were filled, so older texts go first. The last one stays, as
    // m_used counts within it.
    while (m_blocks.size() > 1) {
        const char* begin = m_blocks.front().bytes.get();
        if (text >= begin && text < begin + m_blocks.front().size) return;
        m_blocks.pop_front();
    }
}

void TextArena::clear() {
    m_blocks.clear();
    m_used = 0;
}

} // namespace quillmark::base
