// GET /api/v1/_capabilities: which API this server speaks and which project instance it serves,
// readable before authentication.
#pragma once

#include "http/response.h"
#include "http/state.h"

namespace quillmark::http {

HttpResponse capabilities(const HttpReadState& state);

} // namespace quillmark::http
