// Digests the system computes: BLAKE3 for content hashes and stable ids, SHA-1, SHA-256 and
// HMAC-SHA256 for peers that speak them. Hex text is lower case.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "blake3.h"

#include "base/errors/result.h"

namespace quillmark::base {

using Blake3Digest = std::array<std::uint8_t, 32>;
using Sha1Digest = std::array<std::uint8_t, 20>;
using Sha256Digest = std::array<std::uint8_t, 32>;

// BLAKE3 fed piece by piece; finishing does not end the hasher, more input may follow.
class Blake3Hasher {
public:
    Blake3Hasher();
    Blake3Hasher& update(std::string_view bytes);
    Blake3Digest digest() const;
    std::string hex() const;

private:
    blake3_hasher m_state;
};

std::string blake3_hex(std::string_view bytes);
Blake3Digest blake3_digest(std::string_view bytes);

// The BLAKE3 hex of a file's bytes, read in pieces; the error names the path.
Result<std::string> blake3_file_hex(const std::filesystem::path& path);

// OpenSSL's built-in digests fail only when memory runs out, which surfaces as std::bad_alloc
// like any other allocation.
Sha1Digest sha1_digest(std::string_view bytes);
std::string sha1_hex(std::string_view bytes);
Sha256Digest sha256_digest(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
Sha256Digest hmac_sha256(std::string_view key, std::string_view message);
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

} // namespace quillmark::base
