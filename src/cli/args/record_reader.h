// Fills a record's fields from a node's parse result, in record order, keeping the first failure
// (the one a missing field reports). A field's argument id is the field's own name.
#pragma once

#include "base/errors/result.h"
#include "cli/args/args_matches.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::cli::args {

class RecordReader {
public:
    explicit RecordReader(const Matches& matches) : m_matches(matches) {}

    // Required field: a flag, a value with a default or a required argument.
    template <class T>
    void read(T& field, std::string_view id) {
        if (m_error) return;
        keep(required_value<T>(m_matches, id), field);
    }
    // Optional value: absent when not given.
    template <class T>
    void read(std::optional<T>& field, std::string_view id) {
        if (m_error) return;
        keep(optional_value<T>(m_matches, id), field);
    }
    // Repeatable value: every occurrence in command-line order.
    void read(std::vector<std::string>& field, std::string_view id) {
        if (m_error) return;
        keep(repeated_strings(m_matches, id), field);
    }

    template <class Record>
    base::Result<Record> finish(Record record) {
        if (m_error) return std::move(*m_error);
        return record;
    }

private:
    template <class T, class Field>
    void keep(base::Result<T> value, Field& field) {
        if (!value.ok()) {
            m_error = std::move(value).take_error();
            return;
        }
        field = std::move(value).value();
    }

    const Matches& m_matches;
    std::optional<base::Error> m_error;
};


} // namespace quillmark::cli::args
