// Percent-encoding of one value written into a sibling tool's URL, in its query or as a path
// segment: ASCII letters, digits and "-._~" pass; every other byte becomes "%" and two
// upper-case hex digits, so no value can end or extend the part it sits in.
#pragma once

#include <string>
#include <string_view>

namespace quillmark::federation {

std::string percent_encode_component(std::string_view value);

// `url` with every trailing "/" removed.
std::string trim_base_url(std::string_view url);

} // namespace quillmark::federation
