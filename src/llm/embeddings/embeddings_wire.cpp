// Building the embeddings request and checking the reply.
#include "llm/embeddings/embeddings_wire.h"

#include <limits>
#include <optional>

#include <fmt/format.h>

#include "base/json/json.h"

namespace quillmark::llm {
namespace {

// What was found, in the words of the reply checks: `string "x"`, `integer 5`, `map`, ...
std::string found(const base::Json& value) {
    switch (value.type()) {
    case base::Json::value_t::null: return "null";
    case base::Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case base::Json::value_t::string: return fmt::format("string {}", base::debug_quote(value.get<std::string>()));
    case base::Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    // The JSON library stores parsed non-negative integers as unsigned and negative ones as
    // signed, so both cases are needed to print any integer.
    case base::Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case base::Json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
    case base::Json::value_t::array: return "sequence";
    default: return "map";
    }
}

// A plain error without an EmbeddingError inside; embed wraps it before it reaches the caller.
base::Error invalid_type(const base::Json& value, std::string_view expected) {
    return base::fail(fmt::format("invalid type: {}, expected {}", found(value), expected));
}

base::Result<Vector> read_vector(const base::Json& value) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    Vector out;
    out.reserve(value.size());
    for (const auto& item : value) {
        if (!item.is_number()) return invalid_type(item, "f32");
        // Integers are accepted as well as fractions; each value is read as a double and then
        // narrowed to float.
        out.push_back(static_cast<float>(item.get<double>()));
    }
    return out;
}

base::Result<std::uint64_t> read_index(const base::Json& value) {
    // Must come before the next test, because is_number_integer is also true for unsigned values.
    // An index of 3 returns here, -1 is reported as an invalid value, and a fractional number or a
    // string as an invalid type.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        return base::fail(fmt::format("invalid value: integer `{}`, expected u64", value.get<std::int64_t>()));
    }
    return invalid_type(value, "u64");
}

base::Result<EmbeddingDatum> read_datum(const base::Json& value) {
    if (!value.is_object()) return invalid_type(value, "struct EmbeddingDatum");
    auto embedding = value.find("embedding");
    if (embedding == value.end()) return base::fail("missing field `embedding`");
    EmbeddingDatum datum;
    datum.embedding = QM_TRY(read_vector(*embedding));
    // A missing index keeps the default 0, whereas one that is present but malformed, null
    // included, fails the whole reply.
    if (auto index = value.find("index"); index != value.end()) datum.index = QM_TRY(read_index(*index));
    return datum;
}

base::Error invalid_response(std::string message) {
    return embedding_error(EmbeddingError::InvalidResponse{std::move(message), false});
}

} // namespace

std::string embeddings_request_body(std::span<const std::string> inputs, std::string_view model_id) {
    base::Json input = base::Json::array();
    // An explicit array keeps the "input" member a list even for a single text.
    for (const auto& text : inputs) input.push_back(text);
    // Members in ascending order: "input" then "model".
    return base::dump_compact(base::Json{{"input", std::move(input)}, {"model", std::string(model_id)}});
}

base::Result<std::vector<EmbeddingDatum>> parse_embeddings_response(std::string_view body) {
    base::Json root = QM_TRY(base::parse_json(body));
    if (!root.is_object()) return invalid_type(root, "struct EmbeddingsResponse");
    auto data = root.find("data");
    if (data == root.end()) return base::fail("missing field `data`");
    if (!data->is_array()) return invalid_type(*data, "a sequence");
    std::vector<EmbeddingDatum> out;
    out.reserve(data->size());
    // The first bad datum ends the reading, so no partial list is returned.
    for (const auto& item : *data) out.push_back(QM_TRY(read_datum(item)));
    return out;
}

base::Result<std::vector<Vector>> match_embeddings(std::vector<EmbeddingDatum> data, std::size_t input_count,
                                                   std::uint64_t dimensions) {
    // With equal counts, a repeated index necessarily leaves another slot empty, so the final loop
    // catches duplicates. For two inputs and two data both at index 0, the second overwrites slot
    // 0 and the result is "missing embedding for input index 1".
    if (data.size() != input_count)
        return invalid_response(fmt::format("response returned {} embeddings for {} inputs", data.size(), input_count));
    // An optional tells a slot that was never filled from one that holds a vector.
    std::vector<std::optional<Vector>> slots(input_count);
    for (auto& datum : data) {
        // Guards the slot access below: with 2 inputs, only indices 0 and 1 pass.
        if (datum.index >= input_count) return invalid_response(fmt::format("embedding index {} out of range", datum.index));
        if (datum.embedding.size() != dimensions)
            return invalid_response(
                fmt::format("embedding has {} dims, expected {}", datum.embedding.size(), dimensions));
        slots[datum.index] = std::move(datum.embedding);
    }
    std::vector<Vector> out;
    out.reserve(input_count);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i]) return invalid_response(fmt::format("missing embedding for input index {}", i));
        // Slots are read in index order, which restores the input order whatever order the reply
        // used.
        out.push_back(std::move(*slots[i]));
    }
    return out;
}

} // namespace quillmark::llm
