// The effective posture of a loaded `semantic_search` section, for reports: whether the
// embedding provider can be used now, and the one step that would move the user on. Nothing
// here contacts a provider or reads the environment; the caller says whether the key is set.
#pragma once

#include <optional>
#include <string>

#include "config/providers/semantic_search_config.h"

namespace quillmark::config {

// Why the provider cannot be used, first match: search disabled ("semantic_search.enabled is
// false"), a local endpoint that fails validate_semantic_endpoint (its message), a hosted API
// without allow_live_provider ("hosted API provider requires allow_live_provider=true") or
// without its key ("hosted API provider requires non-empty ${}"); nothing when it can be.
std::optional<std::string> semantic_provider_unavailable_reason(const SemanticSearchConfig& semantic, bool key_present);

enum class SemanticNextStep { EnableSearch, StartLocalServer, AllowLiveProvider, ExportApiKey, Reconnect, RunAnalyze };

// First match: disabled; local with vectors: reconnect, without: start the server; hosted
// without allow_live_provider; without the key; with vectors: reconnect; else run analyze.
SemanticNextStep semantic_next_step(const SemanticSearchConfig& semantic, bool key_present, bool vectors_present);

} // namespace quillmark::config
