// What serve's supervisor needs of a running HTTP read API: whether it has ended on its own,
// and a graceful stop that joins it.
#pragma once

#include <optional>

#include "base/errors/result.h"

namespace quillmark::cli::serve {

class HttpReadServerHandle {
public:
    virtual ~HttpReadServerHandle() = default;
    // The error it ended with, while MCP still runs; nothing while it serves.
    virtual std::optional<base::Error> check_exit() = 0;
    // Graceful-shutdown signal, then join.
    virtual base::Result<void> stop() = 0;
};

} // namespace quillmark::cli::serve
