// BrindletApi: what the MCP tools need of the brindlet tracker, as an interface so that a
// session can hold the client (or a fake of it) without knowing how it speaks to the tracker.
#pragma once

#include <memory>

namespace quillmark::federation {

class BrindletApi {
public:
    virtual ~BrindletApi() = default;
};

using SharedBrindletApi = std::shared_ptr<BrindletApi>;

} // namespace quillmark::federation
