// The parse result of one command node: the values of its arguments by id (given or defaulted)
// and the chosen subcommand with its own result.
#pragma once

#include "base/errors/result.h"
#include "cli/args/args_values.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::cli::args {

class Matches {
public:
    struct Entry {
        std::vector<Value> values;
        bool explicit_ = false; // given on the command line (not a default)
    };

    void add_given(const std::string& id, Value value);
    void set_default(const std::string& id, Value value);
    void set_subcommand(std::string name, Matches sub);

    const Entry* entry(std::string_view id) const;
    bool given(std::string_view id) const;

    // The chosen subcommand, or nullptr/empty when none was chosen.
    const std::string& subcommand_name() const { return m_subcommand_name; }
    const Matches* subcommand() const { return m_subcommand.get(); }

private:
    std::map<std::string, Entry, std::less<>> m_entries;
    std::string m_subcommand_name;
    std::unique_ptr<Matches> m_subcommand;
};

// Typed reads by id. The parser stores a value for every flag and every argument with a
// default, so a missing value here means description and extraction disagree; it is reported as
// "the following required argument was not provided: <id>". A value of another type is an
// internal error.
template <class T>
base::Result<std::optional<T>> optional_value(const Matches& matches, std::string_view id);
template <class T>
base::Result<T> required_value(const Matches& matches, std::string_view id);
base::Result<std::vector<std::string>> repeated_strings(const Matches& matches, std::string_view id);

// The chosen subcommand or the extraction's missing-subcommand error.
base::Result<const Matches*> chosen_subcommand(const Matches& matches);
base::Error unrecognized_subcommand_error(std::string_view name);
base::Error type_mismatch_error(std::string_view id);

template <class T>
base::Result<std::optional<T>> optional_value(const Matches& matches, std::string_view id) {
    const Matches::Entry* e = matches.entry(id);
    if (e == nullptr || e->values.empty()) return std::optional<T>{};
    const T* v = std::get_if<T>(&e->values.front());
    if (v == nullptr) return type_mismatch_error(id);
    return std::optional<T>(*v);
}

template <class T>
base::Result<T> required_value(const Matches& matches, std::string_view id) {
    std::optional<T> v = QM_TRY(optional_value<T>(matches, id));
    if (!v) {
        return as_error(UsageError{UsageErrorKind::MissingRequired,
                                   "the following required argument was not provided: " + std::string(id), {}});
    }
    return std::move(*v);
}

} // namespace quillmark::cli::args
