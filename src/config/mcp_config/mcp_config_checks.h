// The checks of a read quillmark.yaml that the typed read cannot make: the tracker actor, the
// local embeddings endpoint, the HTTP bind address and, at the HTTP read API's start, its
// authentication settings. Each passes or fails with its McpConfigError variant.
#pragma once

#include "base/errors/result.h"
#include "config/mcp_config/mcp_config.h"
#include "config/mcp_config/mcp_config_error.h"

namespace quillmark::config {

// InvalidBrindletActor when the integration is enabled and the actor is blank.
base::Result<void> check_brindlet_actor(const BrindletConfig& brindlet);

// For an enabled local_openai provider: the endpoint must be an absolute http or https URL on
// localhost, localhost.localdomain or a loopback IP (InvalidSemanticEndpoint when it does not
// parse, NonLoopbackSemanticEndpoint otherwise). Any other section passes unlooked-at.
base::Result<void> validate_semantic_endpoint(const SemanticSearchConfig& semantic_search);

// NonLoopbackHttpBind when the HTTP read API is enabled on a non-loopback bind address that
// `allow_non_loopback` does not permit.
base::Result<void> check_http_bind(const HttpReadConfig& http);

// The start-up check of an enabled HTTP read API; reads the environment. A configured identity
// secret variable must hold a non-blank value (MissingHttpIdentitySecret); without one, a
// non-loopback bind needs a non-blank inbound token (NonLoopbackHttpNoAuth).
base::Result<void> validate_http_auth_config(const HttpReadConfig& http);

} // namespace quillmark::config
