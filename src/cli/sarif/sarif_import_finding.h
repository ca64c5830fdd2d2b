// One SARIF result as the tracker finding it becomes: the members the import reads from a
// result, and the finding object written straight into the batch text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/json.h"

namespace quillmark::cli::sarif {

// What one result holds of interest; each member is none when absent or of another type.
struct SarifResult {
    std::optional<std::string> rule_id;
    std::optional<std::string> message;
    std::optional<std::string> level;
    bool located = false; // the first location has a physicalLocation
    std::optional<std::string> uri;
    std::optional<std::int64_t> start_line;
    std::optional<std::int64_t> end_line;
    std::optional<base::Json> properties;
    std::optional<base::Json> partial_fingerprints;

    void clear_placement() {
        located = false;
        uri.reset();
        start_line.reset();
        end_line.reset();
    }
};

// Appends finding objects, with commas between them, to one text, writing each as the compact
// dump of the equivalent sorted object.
class FindingWriter {
public:
    explicit FindingWriter(std::string& out);

    // The properties go under "tarnwick_properties" when `tarnwick`, else "sarif_properties";
    // `key_at` is set to where that key's opening quote stands in the text. False, and nothing
    // written, for a result that cannot be placed in a file.
    bool append(SarifResult& result, const std::filesystem::path& root, bool tarnwick, std::size_t& key_at);

    std::size_t count() const { return m_count; }
    // Forgets the findings past `size` bytes, of which `count` remain.
    void truncate(std::size_t size, std::size_t count);

private:
    void value(base::Json value);
    void text(std::string text) { value(base::Json(std::move(text))); }
    void number(std::int64_t n);

    std::string& m_out;
    nlohmann::detail::serializer<base::Json> m_serializer;
    std::size_t m_count = 0;
};

// Rewrites "sarif_properties" as "tarnwick_properties" at each of `at` (ascending offsets of
// the key's opening quote), in place.
void widen_to_tarnwick(std::string& out, const std::vector<std::size_t>& at);

// The tracker severity of a SARIF level: case-sensitive, "medium" when absent.
std::string_view severity_of(const std::optional<std::string>& level);

// The fingerprint of a partialFingerprints value, when it is an object that holds one.
std::optional<std::string> fingerprint_of(const base::Json& partial);

} // namespace quillmark::cli::sarif
