// The annotated example quillmark.yaml: what `config example` prints and what a new project's
// file starts from. It loads into a valid configuration; its semantic search values are the
// local embeddings server's, not the built-in defaults.
#pragma once

#include <string>
#include <string_view>

#include "config/providers/llm_config.h"

namespace quillmark::config {

// The template text, ending with a line feed.
std::string_view config_example_template();

// The template with its LLM provider line ("  provider: openrouter") naming `provider`.
std::string config_example_with_provider(LlmProviderKind provider);

} // namespace quillmark::config
