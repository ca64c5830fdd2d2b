// The editor protocol of `guidance create` and `guidance edit`: a private temporary file, the
// user's editor in the foreground on it, and its text read back.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "base/errors/os_error.h"
#include "base/files/fd.h"
#include "base/process/process.h"
#include "base/text/path_display.h"
#include "base/utf8/utf8.h"
#include "cli/guidance/guidance_command.h"
#include "config/paths/text_file.h"

namespace quillmark::cli::guidance {
namespace {

// An unset variable and one that is not valid UTF-8 give the same result, so an unreadable VISUAL
// falls through to EDITOR. An empty value is still a value and is returned.
std::optional<std::string> utf8_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !base::utf8::is_valid(value)) return std::nullopt;
    return std::string(value);
}

// Length of the Unicode white-space character at the start of `text`, 0 when there is none.
std::size_t white_space_at(std::string_view text) {
    // Needs a non-empty text, since the first byte is read unchecked; the loop condition in
    // split_words guarantees it. The range covers tab to carriage return.
    const auto c = static_cast<unsigned char>(text[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    static constexpr std::string_view kWide[] = {
        "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82",
        "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88",
        "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f",
        "\xe3\x80\x80"};
    // No entry is the beginning of another, so the order of the table does not affect the result.
    for (auto wide : kWide)
        if (text.starts_with(wide)) return wide.size();
    return 0;
}

// Splits at white space only; quotes and backslashes are ordinary characters. "ed  -s" gives "ed"
// and "-s", because a run of blanks adds no empty words, and a text of blanks alone gives an empty
// list.
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    while (!text.empty()) {
        if (const auto blank = white_space_at(text); blank > 0) {
            if (!word.empty()) words.push_back(std::move(word));
            // The move leaves the string in an unspecified state, so it is cleared before the next
            // word is collected.
            word.clear();
            text.remove_prefix(blank);
            continue;
        }
        // Going byte by byte cannot split a character: utf8_env passed only valid UTF-8, and the
        // wide blanks all start with a lead byte, which never occurs inside another character.
        word += text.front();
        text.remove_prefix(1);
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// An empty TMPDIR counts as unset; otherwise the file name would become relative to the working
// directory.
std::filesystem::path temp_directory() {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && *tmpdir != '\0') return tmpdir;
    return "/tmp";
}

} // namespace

base::Result<std::string> edit_in_editor(std::string_view seed) {
    // An empty VISUAL still wins: the user set it.
    auto command = utf8_env("VISUAL");
    if (!command) command = utf8_env("EDITOR");
    if (!command) return base::Error("neither $VISUAL nor $EDITOR is set; set one or pass --content");

    const auto file = temp_directory() / fmt::format("quillmark-guidance-{}.md", ::getpid());
    {
        // O_EXCL makes the call fail when the name already exists, even as a symbolic link, so no
        // other file is written over. Mode 0600 keeps the text from other users. The enclosing
        // block closes the descriptor before the editor starts.
        base::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd.valid())
            return base::os_error(errno).context(fmt::format("create temp edit file {}", base::display_path(file)));
        QM_TRY_CTX(base::write_all(fd.get(), seed), "seed temp edit file");
    }

    const auto words = split_words(*command);
    // required text
    if (words.empty()) return base::Error("$EDITOR/$VISUAL is empty");
    // The first word is the program, the others are its arguments, and the file comes last: "ed
    // -s" runs ed with "-s" and the path. The path is passed as one argument, so blanks in it do
    // no harm.
    base::ProcessSpec spec(words.front());
    for (std::size_t i = 1; i < words.size(); ++i) spec.arg(words[i]);
    spec.arg(file.string());
    // The editor owns the terminal while it runs: it stays in the foreground process group.
    spec.own_process_group = false;
    const auto launch_context = [&] { return fmt::format("launch editor '{}'", *command); };
    auto child = QM_TRY(base::spawn(spec).with_context(launch_context));
    const auto status = QM_TRY(child.wait().with_context(launch_context));
    // A failing editor means the edit was abandoned: the file is not read back, and callers stop
    // before they write a sheet.
    if (!status.success()) return base::Error(fmt::format("editor '{}' exited with a non-zero status", *command));

    // The result is held while the file is removed, so removal happens whether or not the reading
    // succeeded. A failed removal is ignored because the text is already in memory.
    auto text = ::quillmark::config::read_utf8_file(file);
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    if (!text.ok()) return std::move(text).take_error().context("read back edited content");
    return std::move(text).value();
}

} // namespace quillmark::cli::guidance
