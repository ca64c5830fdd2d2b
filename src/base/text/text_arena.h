// Texts copied once into large blocks, for tables that hold many short texts for a long time:
// no allocation and no header per text, and a kept text never moves.
#pragma once

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string_view>

namespace quillmark::base {

class TextArena {
public:
    // A copy of the parts, side by side, valid until released; an empty text is kept nowhere.
    std::string_view keep(std::initializer_list<std::string_view> parts);
    std::string_view keep(std::string_view text) { return keep({text}); }

    // Frees every block that ends before `text`, a text kept earlier: for a table read once in
    // the order it was written, releasing what it has already read.
    void release_before(const char* text);
    void clear();

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
    };
    std::deque<Block> m_blocks;
    std::size_t m_used = 0; // in the last block
};

} // namespace quillmark::base
