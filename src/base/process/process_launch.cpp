// Preparing a launch in the parent: the environment, the PATH lookup and the argument vector,
// all checked here so that a bad spec fails with a clear error and nothing is forked.
#include "base/process/process_launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "base/errors/os_error.h"

// Turns a ProcessSpec into a LaunchPlan, or into a typed SpawnError that names the program.
// prepare_launch checks the strings first, then builds the child's environment, because a program
// without a slash is searched for on the PATH found in that finished environment. The working
// directory, argument vector and limits follow. unresolvable_reason runs a similar lookup without
// a spec, against the program's own PATH, and gives its answer as text.
extern char** environ;

namespace quillmark::base::detail {
namespace {

// The system calls take NUL-terminated strings, so text with a NUL inside would reach the child
// cut short; callers refuse it instead.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool valid_env_name(std::string_view name) {
    return !name.empty() && name.find('=') == std::string_view::npos && !has_nul(name);
}

// The size test comes first so that the index of the '=' is in range. For the name PATH,
// "PATH=/bin" matches and "PATHS=/bin" does not, since its fifth character is 'S'.
bool entry_is_named(const std::string& entry, std::string_view name) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

// The value of `name` in an environment of "NAME=value" entries (the first entry wins, as
// getenv does).
std::optional<std::string> env_lookup(const std::vector<std::string>& env, std::string_view name) {
    for (const auto& entry : env)
        if (entry_is_named(entry, name)) return entry.substr(name.size() + 1);
    return std::nullopt;
}

// The regular-file test is needed because access with X_OK also succeeds on a directory that may
// be searched.
bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Relative paths are taken against the program's working directory now, not the child's
// after its chdir, so a spec means the same file whatever `cwd` it names.
Result<std::string> absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    std::error_code ec;
    auto here = std::filesystem::current_path(ec);
    if (ec) return fail("current directory: " + os_error_text(ec.value()));
    // Works on the text alone and does not ask whether the file exists: from /srv/app,
    // "../bin/tool" becomes "/srv/bin/tool".
    return (here / path).lexically_normal().string();
}

} // namespace

Error spawn_error(const std::string& program, int error_number, std::string reason) {
    return Error::typed(SpawnError{program, error_number, std::move(reason)});
}

Result<std::vector<std::string>> child_environment(const ProcessSpec& spec) {
    std::vector<std::string> env;
    if (spec.env) {
        env = *spec.env;
        for (const auto& entry : env)
            if (has_nul(entry) || entry.find('=') == std::string::npos)
                return spawn_error(spec.program, EINVAL, "environment entry without NAME=value form");
    } else {
        // Inherited entries are copied as they stand; the form check above covers only an
        // environment given by the spec.
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) env.emplace_back(*entry);
    }
    for (const auto& [name, value] : spec.env_changes) {
        if (!valid_env_name(name)) return spawn_error(spec.program, EINVAL, "invalid environment variable name");
        if (value && has_nul(*value))
            return spawn_error(spec.program, EINVAL, "environment variable " + name + " holds a NUL byte");
        // Every entry of that name goes before the new one is added, so duplicates cannot survive
        // a change: PATH=/a and PATH=/b, with PATH set to /c, leave just PATH=/c. With no value,
        // the erase is the whole change.
        std::erase_if(env, [&name = name](const std::string& entry) { return entry_is_named(entry, name); });
        if (value) env.push_back(name + "=" + *value);
    }
    return env;
}

// Tries the entries from left to right and returns the first hit as an absolute path. For
// "/usr/bin::/bin" and the program "x" it tries "/usr/bin/x", "x" and "/bin/x". An empty list
// still counts as one empty entry.
std::optional<std::string> find_on_path(const std::string& program, const std::string& path_list) {
    std::string_view rest = path_list;
    while (true) {
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        // An empty entry means the current directory, as in the shell.
        std::string candidate = dir.empty() ? program : std::string(dir) + "/" + program;
        if (is_executable_file(candidate)) {
            auto full = absolute(candidate);
            // Only a relative candidate can fail here, when the current directory cannot be read;
            // the search then moves on to the next entry.
            if (full.ok()) return std::move(full).value();
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

// Returns nothing when the program can be resolved, otherwise the reason. A name with a slash is
// tested step by step, so that each failure gets its own text.
std::optional<std::string> unresolvable_reason(const std::string& program) {
    if (program.find('/') == std::string::npos) {
        const char* path = std::getenv("PATH");
        if (find_on_path(program, path != nullptr ? path : std::string(kDefaultPathList))) return std::nullopt;
        return "program not found on PATH";
    }
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0) return os_error_text(errno);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (::access(program.c_str(), X_OK) != 0) return os_error_text(errno);
    return std::nullopt;
}

Result<LaunchPlan> prepare_launch(const ProcessSpec& spec) {
    const std::string& program = spec.program;
    if (program.empty()) return spawn_error(program, EINVAL, "empty program name");
    if (has_nul(program)) return spawn_error(program, EINVAL, "program name holds a NUL byte");
    for (const auto& a : spec.args)
        if (has_nul(a)) return spawn_error(program, EINVAL, "argument holds a NUL byte");

    LaunchPlan plan;
    // Must come before the program lookup, which reads PATH from plan.envp, so a PATH set or
    // removed by the spec decides which file is found.
    plan.envp = QM_TRY(child_environment(spec));

    if (program.find('/') != std::string::npos) {
        // A name with a slash skips the PATH search and is only made absolute; whether the file
        // exists or may be executed is not tested here.
        auto full = absolute(program);
        if (!full.ok()) return spawn_error(program, 0, full.error().message());
        plan.executable = std::move(full).value();
    } else {
        auto path_list = env_lookup(plan.envp, "PATH").value_or(std::string(kDefaultPathList));
        auto found = find_on_path(program, path_list);
        if (!found) return spawn_error(program, ENOENT, "program not found on PATH");
        plan.executable = std::move(*found);
    }

    if (spec.cwd) {
        plan.cwd = spec.cwd->string();
        if (plan.cwd->empty() || has_nul(*plan.cwd)) return spawn_error(program, EINVAL, "invalid working directory");
    }

    plan.argv.reserve(spec.args.size() + 1);
    // argv[0] keeps the name as the spec gave it, while plan.executable holds the resolved path.
    plan.argv.push_back(program);
    plan.argv.insert(plan.argv.end(), spec.args.begin(), spec.args.end());

    const auto& l = spec.limits;
    if (l.address_space_bytes) plan.limits.emplace_back(RLIMIT_AS, *l.address_space_bytes);
    if (l.open_files) plan.limits.emplace_back(RLIMIT_NOFILE, *l.open_files);
    if (l.processes) plan.limits.emplace_back(RLIMIT_NPROC, *l.processes);
    if (l.cpu_seconds) plan.limits.emplace_back(RLIMIT_CPU, *l.cpu_seconds);
    return plan;
}

} // namespace quillmark::base::detail
