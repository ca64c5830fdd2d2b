// Ignore files as git reads them: the patterns of one file, and the rules in force at one point
// of a directory walk (per-directory .ignore and .gitignore files, the repository's
// info/exclude and the user's global excludes file).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::analyze::walk {

enum class IgnoreMatch { None, Ignore, Allow };

// The patterns of one ignore file, matched against paths relative to the file's directory.
class IgnoreFile {
public:
    static IgnoreFile parse(std::string_view text);

    // `relative` is '/'-separated without a leading '/'; the last pattern that matches decides.
    IgnoreMatch match(std::string_view relative, bool is_dir) const;
    bool empty() const { return m_patterns.empty(); }

private:
    struct Pattern {
        std::string glob;
        bool negated = false;
        bool dir_only = false;
        bool basename_only = false; // no '/' inside: matches the name at any depth
    };
    std::vector<Pattern> m_patterns;
};

// What an ignore file holds, or why it could not be read (`error` set, patterns empty).
struct IgnoreFileRead {
    IgnoreFile file;
    std::optional<std::string> error;
};

// Reads `name` in the directory open as `dir_fd`; an absent file gives no patterns and no error,
// and a symbolic link in its place is not followed and counts as absent.
IgnoreFileRead read_ignore_file(int dir_fd, const char* name);

// The global excludes file: core.excludesFile of the user's git configuration, else
// $XDG_CONFIG_HOME/git/ignore or ~/.config/git/ignore.
std::optional<std::filesystem::path> global_excludes_path();

// The rules of a walk from one root. Directories are entered and left in stack order; paths are
// relative to the root, '/'-separated.
class IgnoreRules {
public:
    // Reads the ignore files of the directories above `root` (up to the enclosing repository's
    // top, for git's files) and the global excludes. Unreadable files are added to `errors`.
    static IgnoreRules for_root(const std::filesystem::path& root, std::vector<std::string>& errors);

    // The ignore files of the directory `relative_dir` ("" for the root) open as `dir_fd`.
    void enter(int dir_fd, std::string relative_dir, const std::string& display_dir, std::vector<std::string>& errors);
    void leave();

    // True when the entry at `relative` (below every entered directory) is ignored.
    bool ignored(std::string_view relative, bool is_dir) const;

private:
    struct Level {
        std::string strip;  // removed from a root-relative path ("src/" for the level of src)
        std::string lead;   // put in front of it (the root's path from a directory above it)
        IgnoreFile dot_ignore;
        IgnoreFile gitignore;
        IgnoreFile exclude; // .git/info/exclude
        bool has_git = false;
    };
    static Level read_level(int dir_fd, std::string strip, std::string lead, const std::string& display_dir,
                            std::vector<std::string>& errors);
    static std::optional<std::string> level_path(const Level& level, std::string_view relative);

    std::vector<Level> m_above; // nearest parent first
    std::vector<Level> m_levels; // root first
    IgnoreFile m_global;
    std::string m_global_lead;
};

} // namespace quillmark::analyze::walk
