// Builders and look-ups of the command-line description.
#include "cli/args/args_spec.h"

#include <algorithm>
#include <cctype>

namespace quillmark::cli::args {
namespace {

// Builds the description of arguments and commands through chained setters, and answers the
// look-ups that parsing, rules and messages rely on. The factories set the names and the kind, and
// an empty long_name is what marks a positional. arg() numbers positionals as they are added, and
// positionals() hands them back in that order. Look-ups return pointers into the node's vectors,
// so adding to the node later can invalidate them.
std::string upper_snake(std::string_view id) {
    std::string out(id);
    // std::toupper is undefined for negative values other than EOF, so the lambda takes unsigned
    // char. "db_path" becomes "DB_PATH".
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

} // namespace

ArgSpec ArgSpec::flag(std::string id, std::string long_name, std::string help) {
    ArgSpec spec;
    spec.id = std::move(id);
    spec.long_name = std::move(long_name);
    spec.kind = ValueKind::Flag;
    spec.help = std::move(help);
    return spec;
}

ArgSpec ArgSpec::option(std::string id, std::string long_name, ValueKind kind, std::string help) {
    ArgSpec spec;
    // Has to come before the next line, which moves id away.
    spec.value_name = upper_snake(id);
    spec.id = std::move(id);
    spec.long_name = std::move(long_name);
    spec.kind = kind;
    spec.help = std::move(help);
    return spec;
}

ArgSpec ArgSpec::positional(std::string id, ValueKind kind, std::string help) {
    ArgSpec spec;
    spec.value_name = upper_snake(id);
    spec.id = std::move(id);
    spec.kind = kind;
    spec.help = std::move(help);
    return spec;
}

ArgSpec& ArgSpec::named(std::string name) {
    value_name = std::move(name);
    return *this;
}

ArgSpec& ArgSpec::defaults_to(std::string value) {
    default_value = std::move(value);
    return *this;
}

// Replaces the kind chosen in the factory, since the list of names is only meaningful for a
// Choice.
ArgSpec& ArgSpec::one_of(std::vector<std::string> names) {
    kind = ValueKind::Choice;
    choices = std::move(names);
    return *this;
}

ArgSpec& ArgSpec::mandatory() {
    required = true;
    return *this;
}

ArgSpec& ArgSpec::hide() {
    hidden = true;
    return *this;
}

ArgSpec& ArgSpec::repeat() {
    repeatable = true;
    return *this;
}

ArgSpec& ArgSpec::conflicts(std::string other_id) {
    conflicts_with.push_back(std::move(other_id));
    return *this;
}

ArgSpec& ArgSpec::needs(std::string other_id) {
    requires_ids.push_back(std::move(other_id));
    return *this;
}

CommandSpec& CommandSpec::arg(ArgSpec spec) {
    // Counts the positionals before this one is added: the first gets 0 + 1 = 1 and the second 2.
    // Options in between do not use up a number.
    if (spec.is_positional()) spec.position = static_cast<int>(positionals().size()) + 1;
    args.push_back(std::move(spec));
    return *this;
}

CommandSpec& CommandSpec::group(std::string group_name, std::vector<std::string> ids) {
    // The flags are multiple = true and required = false, so both group checks in the rules pass
    // over it.
    groups.push_back(ArgGroup{std::move(group_name), std::move(ids), true, false});
    return *this;
}

CommandSpec& CommandSpec::group_all_args(std::string group_name) {
    std::vector<std::string> ids;
    for (const auto& a : args) ids.push_back(a.id);
    return group(std::move(group_name), std::move(ids));
}

CommandSpec& CommandSpec::subcommand(CommandSpec child) {
    subcommands.push_back(std::move(child));
    return *this;
}

CommandSpec& CommandSpec::set_about(std::string text) {
    about = std::move(text);
    return *this;
}

CommandSpec& CommandSpec::set_long_about(std::string text) {
    long_about = std::move(text);
    return *this;
}

// The two settings cover different cases. A bare node prints its short help to standard error with
// status 2, while one followed only by options fails with the missing-subcommand error.
CommandSpec& CommandSpec::require_subcommand() {
    subcommand_required = true;
    help_when_empty = true;
    return *this;
}

const ArgSpec* CommandSpec::find_arg(std::string_view id) const {
    for (const auto& a : args)
        if (a.id == id) return &a;
    return nullptr;
}

// Positionals are skipped because their long_name is empty; otherwise the empty name in "--=x"
// would match one of them.
const ArgSpec* CommandSpec::find_long(std::string_view long_name) const {
    for (const auto& a : args)
        if (!a.is_positional() && a.long_name == long_name) return &a;
    return nullptr;
}

const CommandSpec* CommandSpec::find_subcommand(std::string_view sub_name) const {
    for (const auto& c : subcommands)
        if (c.name == sub_name) return &c;
    return nullptr;
}

// Builds a new list on each call. The pointers lead into args, so the result must not be kept
// across a call to arg().
std::vector<const ArgSpec*> CommandSpec::positionals() const {
    std::vector<const ArgSpec*> out;
    for (const auto& a : args)
        if (a.is_positional()) out.push_back(&a);
    std::sort(out.begin(), out.end(), [](const ArgSpec* l, const ArgSpec* r) { return l->position < r->position; });
    return out;
}

std::string display_name(const ArgSpec& arg) {
    if (!arg.is_positional()) {
        std::string out = "--" + arg.long_name;
        if (arg.takes_value()) out += " <" + arg.value_name + ">";
        return out;
    }
    // Angle brackets mean required and square ones optional. The dots follow the closing bracket,
    // as in "<FILE>...", and repeatable options do not get them.
    std::string out = arg.required ? "<" + arg.value_name + ">" : "[" + arg.value_name + "]";
    if (arg.repeatable) out += "...";
    return out;
}

} // namespace quillmark::cli::args
