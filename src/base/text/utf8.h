// UTF-8 checks and lossy conversion, so text from files, peers and the command line can be
// shown or stored without failing on bad bytes.
#pragma once

#include <string>
#include <string_view>

namespace quillmark::base::utf8 {

bool is_valid(std::string_view bytes);

// Offset of the first invalid sequence, or npos when the text is valid.
size_t first_invalid(std::string_view bytes);

// Each maximal invalid subsequence becomes U+FFFD, as WHATWG and most decoders do.
std::string lossy(std::string_view bytes);

} // namespace quillmark::base::utf8
