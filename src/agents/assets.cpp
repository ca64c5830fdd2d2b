// Views of the embedded asset bytes.
#include "agents/assets.h"

#include <cstddef>

#include "mcp/catalogue/workflow_skill.h"

namespace quillmark::agents {
namespace detail {

// Hands out the embedded install texts as string views without copying; an extern array declared
// this way has no known length, so each comes with a size constant.
extern const unsigned char k_instructions_block_bytes[];
extern const std::size_t k_instructions_block_size;
extern const unsigned char k_store_gitignore_bytes[];
extern const std::size_t k_store_gitignore_size;

} // namespace detail
namespace {

// The explicit length means the bytes need no terminating null, and the arrays' static storage
// keeps every view valid.
std::string_view view(const unsigned char* bytes, std::size_t size) {
    return {reinterpret_cast<const char*>(bytes), size};
}

} // namespace

std::string_view skill_md() { return mcp::workflow_skill_text(); }
std::string_view instructions_block() {
    return view(detail::k_instructions_block_bytes, detail::k_instructions_block_size);
}
std::string_view store_gitignore() { return view(detail::k_store_gitignore_bytes, detail::k_store_gitignore_size); }

} // namespace quillmark::agents
