// Completes the process environment from a `.env` file found in the working directory or the
// nearest ancestor that has one. The shell always wins: a variable already set stays as it is.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmark::cli {

using DotenvEntries = std::vector<std::pair<std::string, std::string>>;

// What a `.env` text holds: its entries in order, up to the first malformed one, and the
// reason it stopped there (none when the whole text parsed).
struct DotenvParse {
    DotenvEntries entries;
    std::optional<std::string> error;
};

// Looks a variable up in the environment the entries will be applied to.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Parses `.env` text. `$NAME` and `${NAME}` outside single quotes take the value the variable
// will have once the entries before it are applied: the environment's, else the first value
// this text gave it, else empty.
DotenvParse parse_dotenv(std::string_view text, const EnvLookup& environment);

// The `.env` to load for `start`: the first candidate from `start` up to `/` that is a regular
// file (after symlinks) owned by us or root and writable by no one else. Candidates that are
// not are passed over; a look-up failing other than with "not found" ends the search.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

// Finds the `.env` for `start` and sets each of its variables the environment does not hold.
// Every problem is silent: at worst nothing, or only the entries before a malformed one, is set.
void load_dotenv(const std::filesystem::path& start);

// load_dotenv for the working directory; called once at start-up, before any thread exists.
void load_dotenv_from_cwd();

} // namespace quillmark::cli
