// GET /api/v1/_capabilities: which API this server speaks and which project instance it serves,
// readable before authentication.
#pragma once

#include <string>

#include "base/ids/uuid.h"
#include "http/exchange/response.h"
#include "http/server/state.h"

namespace quillmark::http {

// The document for this instance id; built once per server start, since nothing else in it
// changes.
std::string capabilities_body(const base::Uuid& instance_id);

HttpResponse capabilities(const HttpReadState& state);

} // namespace quillmark::http
