// Values of keyword credentials that stand in for a secret instead of being one: the keyword
// itself, a template to be filled in, a mask, a word that says "placeholder".
#pragma once

#include <string_view>

namespace quillmark::secrets {

// Whether the value of a keyword assignment is a placeholder: it spells a credential keyword or
// "username" (without regard to case, underscores and hyphens: PASSWORD, Secret_Token), is a
// template as a whole (<...>, ${...}, {{...}}, %(...)s), repeats one character (xxxxxxxx,
// ********), or is one of the words changeme, example, dummy, fake, placeholder, redacted, none
// and null (without regard to case).
bool is_placeholder_value(std::string_view value);

} // namespace quillmark::secrets
