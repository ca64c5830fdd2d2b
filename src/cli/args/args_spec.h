// The declarative description of a command line: command nodes with their texts and
// subcommands, and arguments with their spelling, value type and rules. The matcher and the help
// renderer read only this table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::cli::args {

enum class ValueKind {
    Flag,   // no value; true when given
    String, // any valid UTF-8 text, the empty text included
    Path,   // any non-empty bytes, taken unchanged
    Choice, // one of a closed set of names
    U32,    // decimal unsigned integer within 32 bits
    U64,    // decimal unsigned integer within 64 bits
};

struct ArgSpec {
    std::string id;         // snake case; the record field it fills
    std::string long_name;  // without the leading "--"; empty for a positional
    int position = 0;       // 1-based for positionals, 0 for options
    std::string value_name; // upper case; unused by flags
    ValueKind kind = ValueKind::Flag;
    std::vector<std::string> choices; // for ValueKind::Choice, in display order
    bool ignore_case = false;         // choices compared ignoring ASCII case
    std::optional<std::string> default_value;
    bool required = false;
    bool hidden = false;
    bool repeatable = false;
    std::vector<std::string> conflicts_with; // ids; a conflict holds both ways
    std::vector<std::string> requires_ids;   // ids that must be given with this one
    std::string help;

    static ArgSpec flag(std::string id, std::string long_name, std::string help);
    static ArgSpec option(std::string id, std::string long_name, ValueKind kind, std::string help);
    static ArgSpec positional(std::string id, ValueKind kind, std::string help);

    // Chainable refinements, used while building the tree.
    ArgSpec& named(std::string value_name);
    ArgSpec& defaults_to(std::string value);
    ArgSpec& one_of(std::vector<std::string> names);
    ArgSpec& mandatory();
    ArgSpec& hide();
    ArgSpec& repeat();
    ArgSpec& conflicts(std::string other_id);
    ArgSpec& needs(std::string other_id);

    bool is_positional() const { return long_name.empty(); }
    bool takes_value() const { return kind != ValueKind::Flag; }
};

// A named set of argument ids. With `multiple` any number may be given together; with
// `required` at least one must be.
struct ArgGroup {
    std::string name;
    std::vector<std::string> ids;
    bool multiple = true;
    bool required = false;
};

struct CommandSpec {
    std::string name;
    std::string about;
    std::string long_about; // empty: the long help shows `about`
    std::string version;    // empty: no --version on this node
    std::vector<ArgSpec> args;
    std::vector<ArgGroup> groups;
    std::vector<CommandSpec> subcommands;
    bool subcommand_required = false;
    bool help_when_empty = false; // nothing after the node: show its help as a usage error

    explicit CommandSpec(std::string name) : name(std::move(name)) {}

    // Adds an argument; a positional takes the next free position.
    CommandSpec& arg(ArgSpec spec);
    CommandSpec& group(std::string name, std::vector<std::string> ids);
    // A group of every argument added so far, in order; it adds no constraint.
    CommandSpec& group_all_args(std::string name);
    CommandSpec& subcommand(CommandSpec child);
    CommandSpec& set_about(std::string text);
    CommandSpec& set_long_about(std::string text);
    CommandSpec& require_subcommand();

    const ArgSpec* find_arg(std::string_view id) const;
    const ArgSpec* find_long(std::string_view long_name) const;
    const CommandSpec* find_subcommand(std::string_view name) const;
    std::vector<const ArgSpec*> positionals() const;
    bool has_long_help() const { return !long_about.empty() && long_about != about; }
};

// The argument as usage shows it: "--path <PATH>", "--force", "<OUTPUT>", "[PATH]",
// "[COMMAND]...".
std::string display_name(const ArgSpec& arg);

} // namespace quillmark::cli::args
