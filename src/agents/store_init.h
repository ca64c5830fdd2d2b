// The project's store directory as install creates it: a migrated, empty index, the store's
// ignore file, and at the root a commented quillmark.yaml unless one exists. --force recreates
// a store, guarded so that it never deletes the project or a directory that is not a store.
#pragma once

#include <filesystem>
#include <string>

#include "agents/registration/integration_bindings.h"
#include "base/errors/result.h"

namespace quillmark::agents {

enum class StoreInitResult { Initialised, AlreadyInitialised };

struct StoreInitOutcome {
    StoreInitResult result;
    std::filesystem::path store_dir; // as resolved
    // An existing store's ignore file was missing or not the current template: it was written.
    bool wrote_gitignore = false;
    // An existing store's project had no quillmark.yaml: the commented one was written.
    bool wrote_config = false;
};

// Writes the store's .gitignore whole, replacing whatever it held.
base::Result<void> write_gitignore(const std::filesystem::path& store_dir);

enum class GitignoreState { Current, Missing, Stale };

// The store directory's .gitignore against the template: absent, byte for byte the same, or
// anything else (also a file that cannot be read).
GitignoreState store_gitignore_state(const std::filesystem::path& store_dir);

// The annotated template with the integration bindings' values already in it, so that writing
// the bindings afterwards changes nothing and the comments stay.
std::string template_with_bindings(const BindingUrls& urls, const BoundTools& tools = {});

// Initialises the store of the canonical root unless it exists; with `force` recreates it.
// An existing store whose ignore file is missing or stale gets the current one, and either way
// a root without quillmark.yaml gets the commented one.
base::Result<StoreInitOutcome> initialise_store(const std::filesystem::path& root, bool force);

} // namespace quillmark::agents
