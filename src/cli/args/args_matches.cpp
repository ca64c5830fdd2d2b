// Storage and typed reads of a command node's parse result.
#include "cli/args/args_matches.h"

namespace quillmark::cli::args {

// Keeps the values of one node's arguments by id, each entry marked as given or defaulted, and
// owns the chosen child's result. Given values pile up in order, but the first one clears a
// default stored earlier, while storing a default replaces whatever the entry held. Reads go
// through entry(), and a stored value of another type comes back as an Internal usage error.
void Matches::add_given(const std::string& id, Value value) {
    Entry& e = m_entries[id];
    if (!e.explicit_) e.values.clear();
    e.explicit_ = true;
    e.values.push_back(std::move(value));
}

void Matches::set_default(const std::string& id, Value value) {
    Entry& e = m_entries[id];
    e.explicit_ = false;
    e.values.assign(1, std::move(value));
}

void Matches::set_subcommand(std::string name, Matches sub) {
    m_subcommand_name = std::move(name);
    // The child lives on the heap because a class cannot hold a member of its own type by value.
    m_subcommand = std::make_unique<Matches>(std::move(sub));
}

const Matches::Entry* Matches::entry(std::string_view id) const {
    // The map's std::less<> lets find() take the string_view without building a std::string.
    auto it = m_entries.find(id);
    return it == m_entries.end() ? nullptr : &it->second;
}

bool Matches::given(std::string_view id) const {
    const Entry* e = entry(id);
    return e != nullptr && e->explicit_;
}

base::Result<std::vector<std::string>> repeated_strings(const Matches& matches, std::string_view id) {
    std::vector<std::string> out;
    const Matches::Entry* e = matches.entry(id);
    // An id with no entry reads as an empty list, not as an error.
    if (e == nullptr) return out;
    for (const Value& v : e->values) {
        const auto* text = std::get_if<std::string>(&v);
        if (text == nullptr) return type_mismatch_error(id);
        out.push_back(*text);
    }
    return out;
}

base::Result<const Matches*> chosen_subcommand(const Matches& matches) {
    if (matches.subcommand() == nullptr) {
        return as_error(UsageError{UsageErrorKind::MissingSubcommand,
                                   "a subcommand is required but one was not provided", {}});
    }
    return matches.subcommand();
}

base::Error unrecognized_subcommand_error(std::string_view name) {
    return as_error(UsageError{UsageErrorKind::UnrecognizedSubcommand,
                               "the subcommand '" + std::string(name) + "' wasn't recognized", {}});
}

base::Error type_mismatch_error(std::string_view id) {
    return as_error(UsageError{UsageErrorKind::Internal,
                               "the argument '" + std::string(id) + "' is read as a type it is not defined with", {}});
}

} // namespace quillmark::cli::args
