// The name a value is bound to, and whether that name says credential. A credential name bound
// to a value outweighs every digest or revision word around it.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillmark::secrets {

// The name bound to the value that begins at `value_start`: the assignment target, keyword
// argument, dict key or subscript key just before it (`api_key = `, `api_key: str = `, `token=`,
// `"secret": `, `cfg["password"] = `), its quotes left out. Nothing is looked at before `floor`; `cross_lines`
// lets blanks, line ends and opening parentheses stand between the name and the value (a Python
// statement's brackets), else only blanks on the value's line do. Empty when no name binds it;
// comparisons (==, !=, <=, >=) bind nothing.
std::string_view bound_name(std::string_view text, std::size_t value_start, std::size_t floor, bool cross_lines);

// Whether the word just before the value, past blanks on its line, names it a credential: an
// authorisation scheme (`Bearer <value>`, `Basic <value>`) or a credential name (`token <value>`).
bool credential_word_before(std::string_view text, std::size_t value_start, std::size_t floor);

// Whether a name, without regard to case or to separators (_ - .), speaks of a credential:
// password, passwd, passphrase, secret, token, credential, auth (authorization, oauth), or a
// key (a name ending in key or keys: api_key, access_key, privateKey).
bool is_credential_name(std::string_view name);

} // namespace quillmark::secrets
