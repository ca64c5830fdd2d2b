// One pass over a text that tells the detector where to look: for the keyword row and for each
// group of other table rows, the offsets where one of its matches may start. Every match starts
// at one of them, so the rows are tried, anchored, only there.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "secrets/detector/row_triggers.h"

namespace quillmark::secrets {

struct TextPrefilter {
    // Each ascending and distinct: every offset at which a match can start, and others.
    std::vector<std::size_t> keyword_starts;
    std::array<std::vector<std::size_t>, kRowTriggerCount> row_starts;
};

TextPrefilter prefilter_text(std::string_view text);

// The same result, every byte tested on its own: the reference of the fast search, and what
// runs where the processor has no AVX2.
TextPrefilter prefilter_text_bytewise(std::string_view text);

} // namespace quillmark::secrets
