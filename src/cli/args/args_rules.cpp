// Checks across arguments of one command node, and its defaults.
#include "cli/args/args_rules.h"

#include <fmt/format.h>

#include <algorithm>

namespace quillmark::cli::args {
namespace {

// Settles a node once its own tokens are read. Conflicts come first, then everything missing is
// gathered into one message, then defaults are stored, and the first step to fail ends the work.
// Both checks look only at arguments typed on the command line, so a default neither meets a
// requirement nor causes a conflict. Errors leave with an empty usage, which the parser fills in.
bool lists(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A declared conflict holds both ways, whichever side declares it.
bool in_conflict(const ArgSpec& a, const ArgSpec& b) { return lists(a.conflicts_with, b.id) || lists(b.conflicts_with, a.id); }

// Pairs are tried in the order typed: for a, b, c these are b-a, c-a and c-b, and the first hit is
// reported. Declared conflicts are checked before exclusive groups.
std::optional<UsageError> check_conflicts(const CommandSpec& node, const std::vector<const ArgSpec*>& given_order) {
    // The later argument is named first: it is the one that cannot join what came before.
    for (std::size_t later = 1; later < given_order.size(); ++later)
        for (std::size_t earlier = 0; earlier < later; ++earlier)
            if (in_conflict(*given_order[later], *given_order[earlier]))
                return conflict(display_name(*given_order[later]), display_name(*given_order[earlier]));
    for (const ArgGroup& group : node.groups) {
        if (group.multiple) continue;
        // In an exclusive group the first given member is remembered, and the next given one is
        // reported against it.
        const ArgSpec* first = nullptr;
        for (const ArgSpec* given : given_order) {
            if (!lists(group.ids, given->id)) continue;
            if (first != nullptr) return conflict(display_name(*given), display_name(*first));
            first = given;
        }
    }
    return std::nullopt;
}

std::optional<UsageError> check_required(const CommandSpec& node, const Matches& matches,
                                         const std::vector<const ArgSpec*>& given_order) {
    std::vector<std::string> missing;
    // Compares the shown text, so an argument that is both required and needed by another is
    // listed once.
    auto add = [&](std::string shown) {
        if (!lists(missing, shown)) missing.push_back(std::move(shown));
    };
    for (const ArgSpec& a : node.args)
        if (a.required && !matches.given(a.id)) add(display_name(a));
    // Requirements count only for arguments that were given. An id that find_arg does not know
    // adds nothing to the list.
    for (const ArgSpec* given : given_order)
        for (const std::string& needed : given->requires_ids)
            if (!matches.given(needed))
                if (const ArgSpec* spec = node.find_arg(needed)) add(display_name(*spec));
    for (const ArgGroup& group : node.groups) {
        if (!group.required) continue;
        const bool any = std::any_of(group.ids.begin(), group.ids.end(), [&](const std::string& id) { return matches.given(id); });
        if (any) continue;
        std::vector<std::string> shown;
        for (const std::string& id : group.ids)
            if (const ArgSpec* spec = node.find_arg(id)) shown.push_back(display_name(*spec));
        // The whole group becomes one entry that offers its members as alternatives, such as
        // "<--a|--b>" for two flags.
        add(fmt::format("<{}>", fmt::join(shown, "|")));
    }
    if (missing.empty()) return std::nullopt;
    std::string text = "the following required arguments were not provided:";
    for (const std::string& m : missing) text += "\n  " + m;
    return UsageError{UsageErrorKind::MissingRequired, std::move(text), {}};
}

std::optional<UsageError> apply_defaults(const CommandSpec& node, Matches& matches) {
    for (const ArgSpec& a : node.args) {
        if (matches.given(a.id)) continue;
        // A flag that was not given is stored as false, so required_value<bool> finds a value. Any
        // other argument without a default gets no entry and reads as absent.
        if (!a.takes_value()) {
            matches.set_default(a.id, Value(false));
            continue;
        }
        if (!a.default_value) continue;
        // Defaults are kept as text and go through the same conversion as typed values.
        auto value = convert_value(a, *a.default_value);
        if (!value.ok()) {
            UsageError error = usage_error_of(value.error());
            // The text came from the description and not from the user, so a failed conversion is
            // reported as Internal.
            error.kind = UsageErrorKind::Internal;
            return error;
        }
        matches.set_default(a.id, std::move(value).value());
    }
    return std::nullopt;
}

} // namespace

std::optional<UsageError> finish_node(const CommandSpec& node, Matches& matches,
                                      const std::vector<const ArgSpec*>& given_order) {
    if (auto error = check_conflicts(node, given_order)) return error;
    if (auto error = check_required(node, matches, given_order)) return error;
    return apply_defaults(node, matches);
}

UsageError missing_subcommand(const CommandSpec& node, std::string_view usage_path) {
    std::vector<std::string> names;
    for (const CommandSpec& c : node.subcommands) names.push_back(c.name);
    // The built-in help is listed last unless a declared child already has that name. Children
    // backup and restore give "[subcommands: backup, restore, help]".
    if (node.find_subcommand("help") == nullptr) names.push_back("help");
    return UsageError{UsageErrorKind::MissingSubcommand,
                      fmt::format("'{}' requires a subcommand but one was not provided\n  [subcommands: {}]", usage_path,
                                  fmt::join(names, ", ")),
                      {}};
}

} // namespace quillmark::cli::args
