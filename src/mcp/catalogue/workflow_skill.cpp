#include "mcp/catalogue/workflow_skill.h"
namespace quillmark::mcp {
std::string_view workflow_skill_text() { return "---\nname: quillmark-workflow\n---\n"; }
}
