// Layout of help screens: about, usage line, then the Commands, Arguments and Options sections
// with aligned columns (short form) or with each help text on its own indented lines (long form).
#include "cli/args/args_help.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace quillmark::cli::args {
namespace {

// Help text in the long layout starts four columns to the right of a long-only option, which
// itself begins at column six.
constexpr std::string_view kLongIndent = "          ";

// One entry of a section, its left column already spelled out. Notes are kept apart from the help
// because the short layout joins them to it while the long one gives them their own lines.
struct Row {
    std::string left;
    std::string help;
    std::vector<std::string> notes; // "[default: .]", "[possible values: text, json]"
};

std::vector<std::string> notes_of(const ArgSpec& arg) {
    std::vector<std::string> notes;
    // A default is shown only for arguments that take a value, so a flag that carries one stays
    // without a note.
    if (arg.takes_value() && arg.default_value) notes.push_back("[default: " + *arg.default_value + "]");
    if (arg.kind == ValueKind::Choice)
        notes.push_back(fmt::format("[possible values: {}]", fmt::join(arg.choices, ", ")));
    return notes;
}

void append_short_rows(std::string& out, const std::vector<Row>& rows) {
    std::size_t width = 0;
    // The width must be known before the first row is written, hence the separate pass over all
    // rows.
    for (const Row& r : rows) width = std::max(width, r.left.size());
    for (const Row& r : rows) {
        std::string text = r.help;
        // The separating space depends on what is there already, so a row without help starts
        // directly with its first note.
        for (const std::string& note : r.notes) text += (text.empty() ? "" : " ") + note;
        if (text.empty()) {
            // Padding is left out when nothing follows, which keeps trailing spaces off the line.
            out += "  " + r.left + "\n";
            continue;
        }
        // The subtraction cannot wrap because `width` is the largest left column. With a width of
        // 10, "run" is followed by 10 - 3 + 2 = 9 spaces.
        out += "  " + r.left + std::string(width - r.left.size() + 2, ' ') + text + "\n";
    }
}

void append_long_rows(std::string& out, const std::vector<Row>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        if (i > 0) out += "\n";
        out += "  " + r.left + "\n";
        std::string_view help = r.help;
        while (!help.empty()) {
            const std::size_t end = help.find('\n');
            const std::string_view line = help.substr(0, end);
            // Blank lines inside a help text are written without the indent, again to avoid
            // trailing spaces.
            out += line.empty() ? std::string("\n") : std::string(kLongIndent) + std::string(line) + "\n";
            // A newline at the very end leaves an empty rest and stops the loop, so it adds no
            // blank line.
            help = end == std::string_view::npos ? std::string_view{} : help.substr(end + 1);
        }
        if (!r.help.empty() && !r.notes.empty()) out += "\n";
        for (const std::string& note : r.notes) out += std::string(kLongIndent) + note + "\n";
    }
}

void append_section(std::string& out, std::string_view title, const std::vector<Row>& rows, bool long_layout) {
    // Returning before the title is written lets render_help pass each section without checking
    // whether it has rows.
    if (rows.empty()) return;
    out += fmt::format("\n{}:\n", title);
    if (long_layout) append_long_rows(out, rows);
    else append_short_rows(out, rows);
}

std::vector<Row> command_rows(const CommandSpec& node) {
    std::vector<Row> rows;
    for (const CommandSpec& c : node.subcommands) rows.push_back(Row{c.name, c.about, {}});
    // A "help" row is added only next to other subcommands, and a command that defines its own
    // "help" keeps that one alone.
    if (!node.subcommands.empty() && node.find_subcommand("help") == nullptr) {
        const CommandSpec help = help_subcommand_spec();
        rows.push_back(Row{help.name, help.about, {}});
    }
    return rows;
}

std::vector<Row> option_rows(const CommandSpec& node, bool long_layout) {
    // Long-only options line up after the "-h, " of the help flag.
    std::vector<Row> rows;
    for (const ArgSpec& a : node.args)
        if (!a.is_positional() && !a.hidden) rows.push_back(Row{"    " + display_name(a), a.help, notes_of(a)});
    std::string help_text = "Print help";
    // The hint points to the other form, so it appears only when the command has long help to
    // switch to.
    if (node.has_long_help()) help_text += long_layout ? " (see a summary with '-h')" : " (see more with '--help')";
    rows.push_back(Row{"-h, --help", help_text, {}});
    if (!node.version.empty()) rows.push_back(Row{"-V, --version", "Print version", {}});
    return rows;
}

} // namespace

std::string render_help(const CommandSpec& node, std::string_view usage_path, HelpForm form) {
    // Asking for the long form of a command without long help gives the short layout, so
    // everything below tests `long_layout` and not `form`.
    const bool long_layout = form == HelpForm::Long && node.has_long_help();
    const std::string& about = long_layout ? node.long_about : node.about;
    std::string out;
    if (!about.empty()) out += about + "\n\n";
    out += "Usage: " + usage_line(node, usage_path) + "\n";
    // Subcommands keep the aligned columns even on a long screen.
    append_section(out, "Commands", command_rows(node), false);
    std::vector<Row> positional_rows;
    for (const ArgSpec* p : node.positionals())
        if (!p->hidden) positional_rows.push_back(Row{display_name(*p), p->help, notes_of(*p)});
    append_section(out, "Arguments", positional_rows, long_layout);
    append_section(out, "Options", option_rows(node, long_layout), long_layout);
    return out;
}

std::string usage_line(const CommandSpec& node, std::string_view usage_path) {
    std::string out(usage_path);
    // Required options are left out of this test because they are named one by one below. The help
    // and version rows come from option_rows, not from `args`, so they alone do not bring in
    // "[OPTIONS]".
    const bool optional_options = std::any_of(node.args.begin(), node.args.end(), [](const ArgSpec& a) {
        return !a.is_positional() && !a.hidden && !a.required;
    });
    if (optional_options) out += " [OPTIONS]";
    for (const ArgSpec& a : node.args)
        if (!a.is_positional() && a.required) out.append(" ").append(display_name(a));
    for (const ArgSpec* p : node.positionals())
        if (!p->hidden) out.append(" ").append(display_name(*p));
    // Angle brackets mark a subcommand that must be given, square brackets one that may be left
    // out.
    if (!node.subcommands.empty()) out += node.subcommand_required ? " <COMMAND>" : " [COMMAND]";
    return out;
}

// The same description supplies the name and text of the "help" row in command_rows, so a change
// here shows on the screen of each command that gets that row.
CommandSpec help_subcommand_spec() {
    CommandSpec help("help");
    help.set_about("Print this message or the help of the given subcommand(s)");
    help.arg(ArgSpec::positional("command", ValueKind::String, "Print help for the subcommand(s)").repeat());
    return help;
}

} // namespace quillmark::cli::args
