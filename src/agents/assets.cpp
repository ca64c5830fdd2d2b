// Views of the embedded asset bytes.
#include "agents/assets.h"

#include <cstddef>

namespace quillmark::agents {
namespace detail {

extern const unsigned char k_skill_md_bytes[];
extern const std::size_t k_skill_md_size;
extern const unsigned char k_instructions_block_bytes[];
extern const std::size_t k_instructions_block_size;
extern const unsigned char k_store_gitignore_bytes[];
extern const std::size_t k_store_gitignore_size;

} // namespace detail
namespace {

std::string_view view(const unsigned char* bytes, std::size_t size) {
    return {reinterpret_cast<const char*>(bytes), size};
}

} // namespace

std::string_view skill_md() { return view(detail::k_skill_md_bytes, detail::k_skill_md_size); }
std::string_view instructions_block() {
    return view(detail::k_instructions_block_bytes, detail::k_instructions_block_size);
}
std::string_view store_gitignore() { return view(detail::k_store_gitignore_bytes, detail::k_store_gitignore_size); }

} // namespace quillmark::agents
