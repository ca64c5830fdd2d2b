// A `git` first on PATH for the test's duration: a shell script that runs `body` and then, for
// whatever the body lets through, the real git. Every invocation's arguments are logged, so a
// test can count the commands it caused.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quillmark::testing {

class FakeGit {
public:
    // `body` is shell text run first with the arguments in "$@" (say, a `case "$*"` that sleeps
    // or exits on a chosen sub-command); the real git follows unless it exits.
    explicit FakeGit(const std::string& body = "");

    // The argument lines logged so far, one per invocation.
    std::vector<std::string> calls() const;
    // The invocations whose arguments contain `word`.
    std::size_t count(const std::string& word) const;

private:
    TempDir m_dir;
    std::filesystem::path m_log;
    ScopedEnv m_path;
};

} // namespace quillmark::testing
