// The written forms of one scalar and of a tag: which texts each quoting style can hold, and
// the text of each form. Only the writer of yaml_edit.h uses these.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::config::yaml {

// Text that can stand unquoted on one line and reads back as itself: no leading or trailing
// blank, no indicator at the start, no ": " or " #", no document marker, no control character.
bool plain_holds(std::string_view text);

// "..." with every character YAML would not keep as written escaped; holds any text.
std::string double_quoted(std::string_view text);

// '...' with ' doubled, for one-line text of printable characters; nothing otherwise.
std::optional<std::string> single_quoted(std::string_view text);

// A block scalar: its header ("|", ">-", "|2+") and its lines without indentation, an empty
// line being the empty text.
struct BlockScalar {
    std::string header;
    std::vector<std::string> lines;
};
std::optional<BlockScalar> literal_block(std::string_view text);
std::optional<BlockScalar> folded_block(std::string_view text);

// "!!str", "!local", "!" or the verbatim "!<...>" with the characters a tag cannot hold
// percent-encoded.
std::string tag_text(std::string_view tag);

} // namespace quillmark::config::yaml
