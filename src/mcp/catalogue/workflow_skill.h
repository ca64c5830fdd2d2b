// Placeholder until the embedded skill document lands.
#pragma once
#include <string_view>
namespace quillmark::mcp {
std::string_view workflow_skill_text();
}
