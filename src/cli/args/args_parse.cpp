// The command-line matcher: one pass over the arguments per command node, then the node's
// rules (conflicts, groups, requirements) and defaults, then the chosen subcommand.
#include "cli/args/args_parse.h"

#include "base/utf8/utf8.h"
#include "cli/args/args_help.h"
#include "cli/args/args_rules.h"
#include "cli/args/args_suggest.h"

#include <filesystem>

namespace quillmark::cli::args {
namespace {

// Walks argv with one NodeParser per command node. run() sorts each token into option, subcommand
// or positional, and the handlers either store a value in m_matches or return a result that ends
// the walk. Naming a subcommand hands the rest of argv to a new NodeParser, whose Matches become
// the child of this one, while an EarlyExit or UsageError from it is passed up unchanged. A node's
// Matches are returned only after finish_node has checked the rules and filled in the defaults.
std::optional<std::string> similar_subcommand(const CommandSpec& node, const std::string& name) {
    std::vector<std::string> names;
    for (const auto& child : node.subcommands) names.push_back(child.name);
    if (!node.subcommands.empty()) names.push_back("help");
    return nearest_name(name, names);
}

// Good for a single run(), which moves m_matches out. m_node and m_argv are references and
// m_given_order points into m_node.args, so the description and the arguments must outlive the
// parser and stay unmodified while it works.
class NodeParser {
public:
    // m_nothing_follows is fixed here because m_next moves on as tokens are read. For argv
    // {"quillmark", "db"} the db node starts at 2, and 2 >= 2 makes it true.
    NodeParser(const CommandSpec& node, std::string path, const std::vector<std::string>& argv, std::size_t start)
        : m_node(node), m_path(std::move(path)), m_argv(argv), m_next(start), m_nothing_follows(start >= argv.size()) {}

    ParseResult run() {
        while (m_next < m_argv.size()) {
            const std::string& token = m_argv[m_next++];
            // Only the first "--" is a marker; a second one arrives with m_options_ended set and
            // is taken as a positional.
            if (!m_options_ended && token == "--") {
                m_options_ended = true;
                continue;
            }
            if (!m_options_ended && token.starts_with("--")) {
                if (auto stop = long_option(token)) return std::move(*stop);
                continue;
            }
            // A lone "-" has size 1, so it passes on as an ordinary word. Every short option ends
            // the parse, whether with help, the version or an error.
            if (!m_options_ended && token.size() > 1 && token.front() == '-') return short_option(token);
            // After "--" a word is no longer read as a subcommand and goes to the positionals
            // instead.
            if (!m_node.subcommands.empty() && !m_options_ended) return descend(token);
            if (auto stop = positional(token)) return std::move(*stop);
        }
        // Reached only when no token named a subcommand, since descend() returns for the whole
        // node. The help screen needs a node with nothing at all after it; a node that got only
        // options falls through to the missing-subcommand error.
        if (!m_node.subcommands.empty()) {
            if (m_nothing_follows && m_node.help_when_empty)
                return EarlyExit{render_help(m_node, m_path, HelpForm::Short), true, kUsageErrorStatus};
            if (m_node.subcommand_required) return fail(missing_subcommand(m_node, m_path));
        }
        if (auto error = finish_node(m_node, m_matches, m_given_order)) return fail(std::move(*error));
        return std::move(m_matches);
    }

private:
    ParseResult fail(UsageError error) const {
        // Errors from the rules arrive with an empty usage and get this node's line; a usage
        // already set is kept.
        if (error.usage.empty()) error.usage = usage_line(m_node, m_path);
        return error;
    }

    EarlyExit help(HelpForm form) const { return EarlyExit{render_help(m_node, m_path, form), false, 0}; }
    EarlyExit version() const { return EarlyExit{m_node.name + " " + m_node.version + "\n", false, 0}; }

    // The option of this node a mistyped one most likely meant, as written on the command line.
    std::optional<std::string> similar_option(const std::string& name) const {
        std::vector<std::string> names = {"help"};
        if (!m_node.version.empty()) names.push_back("version");
        for (const auto& arg : m_node.args)
            if (!arg.hidden && !arg.is_positional()) names.push_back(arg.long_name);
        auto nearest = nearest_name(name, names);
        if (!nearest) return std::nullopt;
        return "--" + *nearest;
    }

    std::optional<ParseResult> long_option(const std::string& token) {
        const std::size_t eq = token.find('=');
        // Only the first '=' splits. For "--name=a=b" eq is 6, so name is substr(2, 4) = "name"
        // and joined is "a=b".
        const std::string name = token.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        std::optional<std::string> joined;
        if (eq != std::string::npos) joined = token.substr(eq + 1);
        // The built-in names are tested before the node's own arguments, so they win over a
        // declared argument of the same name.
        if (name == "help" || (name == "version" && !m_node.version.empty())) {
            if (joined) return fail(unexpected_flag_value(base::utf8::lossy(*joined), "--" + name));
            return name == "help" ? ParseResult(help(HelpForm::Long)) : ParseResult(version());
        }
        const ArgSpec* arg = m_node.find_long(name);
        if (arg == nullptr) return fail(unknown_argument(base::utf8::lossy("--" + name), similar_option(name)));
        if (m_matches.given(arg->id) && !arg->repeatable) return fail(used_multiple_times(display_name(*arg)));
        if (!arg->takes_value()) {
            if (joined) return fail(unexpected_flag_value(base::utf8::lossy(*joined), display_name(*arg)));
            record(*arg, Value(true));
            return std::nullopt;
        }
        if (!joined) {
            // Only the end of argv counts as a missing value. "--name=" has joined set to the
            // empty text, which goes on to convert_value.
            if (m_next >= m_argv.size()) return fail(empty_value(display_name(*arg)));
            joined = m_argv[m_next++];
        }
        return store(*arg, *joined);
    }

    ParseResult short_option(const std::string& token) const {
        // The whole token is compared, so "-hV" and "-5" are both unknown arguments. A positional
        // that starts with a dash has to come after "--".
        if (token == "-h") return help(HelpForm::Short);
        if (token == "-V" && !m_node.version.empty()) return version();
        return fail(unknown_argument(base::utf8::lossy(token)));
    }

    std::optional<ParseResult> positional(const std::string& token) {
        const auto positionals = m_node.positionals();
        if (m_positional >= positionals.size()) return fail(unknown_argument(base::utf8::lossy(token)));
        const ArgSpec& arg = *positionals[m_positional];
        // A repeatable positional keeps its slot and takes every later positional word, so one
        // declared after it is never filled.
        if (!arg.repeatable) ++m_positional;
        return store(arg, token);
    }

    std::optional<ParseResult> store(const ArgSpec& arg, const std::string& raw) {
        auto value = convert_value(arg, raw);
        if (!value.ok()) return fail(usage_error_of(value.error()));
        record(arg, std::move(value).value());
        return std::nullopt;
    }

    void record(const ArgSpec& arg, Value value) {
        // Must be asked before add_given, which marks the id as given. Each argument therefore
        // enters the order once, however often it is repeated, and the conflict check never
        // compares it with itself.
        if (!m_matches.given(arg.id)) m_given_order.push_back(&arg);
        m_matches.add_given(arg.id, std::move(value));
    }

    ParseResult descend(const std::string& name) {
        // The node's own arguments are complete once its subcommand is named.
        if (auto error = finish_node(m_node, m_matches, m_given_order)) return fail(std::move(*error));
        // A declared child called "help" takes precedence over the built-in one.
        if (name == "help" && m_node.find_subcommand("help") == nullptr) return help_command();
        const CommandSpec* child = m_node.find_subcommand(name);
        if (child == nullptr)
            return fail(unrecognized_subcommand(base::utf8::lossy(name), similar_subcommand(m_node, name)));
        // The child continues at m_next and reads to the end of argv, so this parser takes no
        // further tokens afterwards.
        ParseResult sub = NodeParser(*child, m_path + " " + child->name, m_argv, m_next).run();
        if (!std::holds_alternative<Matches>(sub)) return sub;
        m_matches.set_subcommand(child->name, std::get<Matches>(std::move(sub)));
        return std::move(m_matches);
    }

    // "help [COMMAND]...": the long help of the command the names lead to.
    ParseResult help_command() {
        // Kept outside the loop because target may come to point at it and is still used after the
        // loop.
        const CommandSpec help_node = help_subcommand_spec();
        const std::string help_path = m_path + " help";
        const CommandSpec* target = &m_node;
        std::string target_path = m_path;
        auto fail_here = [&](UsageError error) {
            // Mistakes in the names show the usage of the help command itself, not that of m_node.
            error.usage = usage_line(help_node, help_path);
            return ParseResult(std::move(error));
        };
        while (m_next < m_argv.size()) {
            const std::string& token = m_argv[m_next++];
            if (token == "-h" || token == "--help")
                return EarlyExit{render_help(help_node, help_path, HelpForm::Long), false, 0};
            if (token.starts_with("-")) return fail_here(unknown_argument(base::utf8::lossy(token)));
            const CommandSpec* child = target->find_subcommand(token);
            // The built-in help is not in target->subcommands, so it is matched by name once the
            // declared children have been tried.
            if (child == nullptr && token == "help" && !target->subcommands.empty()) child = &help_node;
            if (child == nullptr)
                return fail_here(unrecognized_subcommand(base::utf8::lossy(token), similar_subcommand(*target, token)));
            // Each name goes one level down: for "quillmark help db backup" target moves from the
            // root to db to backup, and target_path grows to "quillmark db backup".
            target = child;
            target_path += " " + child->name;
        }
        return EarlyExit{render_help(*target, target_path, HelpForm::Long), false, 0};
    }

    const CommandSpec& m_node;
    std::string m_path;
    const std::vector<std::string>& m_argv;
    std::size_t m_next;
    bool m_nothing_follows;
    bool m_options_ended = false;
    std::size_t m_positional = 0;
    Matches m_matches;
    std::vector<const ArgSpec*> m_given_order;
};

} // namespace

std::string program_name(const CommandSpec& root, const std::vector<std::string>& argv) {
    if (argv.empty()) return root.name;
    const std::string name = std::filesystem::path(argv.front()).filename().string();
    // A path that ends in a separator has an empty file name, which falls back to the root's name.
    if (name.empty()) return root.name;
    return base::utf8::lossy(name);
}

ParseResult parse_args(const CommandSpec& root, const std::vector<std::string>& argv) {
    // Index 1 skips the program name. With an empty argv the loop never runs and the root counts
    // as having nothing after it.
    return NodeParser(root, program_name(root, argv), argv, 1).run();
}

} // namespace quillmark::cli::args
