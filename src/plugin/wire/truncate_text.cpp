// Cutting long texts on a character boundary.
#include "plugin/wire/truncate_text.h"

namespace quillmark::plugin::wire {

std::string truncate_text(std::string_view text) {
    if (text.size() <= kMaxErrorTextBytes) return std::string(text);
    std::size_t cut = kMaxErrorTextBytes;
    // A continuation byte (10xxxxxx) is inside a character: step back to its first byte.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    std::string out(text.substr(0, cut));
    out += "...";
    return out;
}

} // namespace quillmark::plugin::wire
