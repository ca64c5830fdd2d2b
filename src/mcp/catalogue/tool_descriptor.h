// ToolDescriptor: one tool as the catalogue lists it. The catalogue builds the list and the tool
// policy filters it, so the descriptor sits below both.
#pragma once

#include <string>

#include "base/json/json.h"

namespace quillmark::mcp {

struct ToolDescriptor {
    std::string name;
    std::string description;
    base::Json input_schema;
};

} // namespace quillmark::mcp
