// The workflow skill text, whose bytes are generated at build time from workflow_skill.md.
#include "mcp/catalogue/workflow_skill.h"

#include <cstddef>

namespace quillmark::mcp {

namespace detail {
extern const unsigned char k_workflow_skill_bytes[];
extern const std::size_t k_workflow_skill_size;
} // namespace detail

std::string_view workflow_skill_text() {
    return {reinterpret_cast<const char*>(detail::k_workflow_skill_bytes), detail::k_workflow_skill_size};
}

} // namespace quillmark::mcp
