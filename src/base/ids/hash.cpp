// BLAKE3 over the reference C implementation; SHA and HMAC through OpenSSL's EVP interface.
#include "base/ids/hash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/errors/os_error.h"
#include "base/files/fd.h"
#include "base/ids/hex.h"
#include "base/text/path_display.h"

namespace quillmark::base {
namespace {


template <std::size_t N>
std::array<std::uint8_t, N> evp_digest(const EVP_MD* md, std::string_view bytes) {
    std::array<std::uint8_t, N> out{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, md, nullptr) != 1 || length != N) {
        throw std::bad_alloc();
    }
    return out;
}

// The C library picks its SIMD back end on first use and caches the choice in a plain global,
// which two threads hashing at once would both write. One finalisation under the guard of a
// function-local static makes that first use, and every later hasher starts after it.
void detect_blake3_cpu_features_once() {
    static const bool detected = [] {
        blake3_hasher hasher;
        blake3_hasher_init(&hasher);
        std::uint8_t out[BLAKE3_OUT_LEN];
        blake3_hasher_finalize(&hasher, out, sizeof out);
        return true;
    }();
    (void)detected;
}

} // namespace

Blake3Hasher::Blake3Hasher() {
    detect_blake3_cpu_features_once();
    blake3_hasher_init(&m_state);
}

Blake3Hasher& Blake3Hasher::update(std::string_view bytes) {
    blake3_hasher_update(&m_state, bytes.data(), bytes.size());
    return *this;
}

Blake3Digest Blake3Hasher::digest() const {
    Blake3Digest out{};
    blake3_hasher_finalize(&m_state, out.data(), out.size());
    return out;
}

std::string Blake3Hasher::hex() const { return to_hex(digest()); }

std::string blake3_hex(std::string_view bytes) { return Blake3Hasher().update(bytes).hex(); }
Blake3Digest blake3_digest(std::string_view bytes) { return Blake3Hasher().update(bytes).digest(); }

Result<std::string> blake3_file_hex(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return os_error(errno).context(fmt::format("open {}", display_path(path)));
    Blake3Hasher hasher;
    int error = 0;
    if (!read_fd_chunks(fd.get(), [&](std::string_view chunk) { hasher.update(chunk); }, error))
        return os_error(error).context(fmt::format("read {}", display_path(path)));
    return hasher.hex();
}

Sha1Digest sha1_digest(std::string_view bytes) { return evp_digest<20>(EVP_sha1(), bytes); }
std::string sha1_hex(std::string_view bytes) { return to_hex(sha1_digest(bytes)); }
Sha256Digest sha256_digest(std::string_view bytes) { return evp_digest<32>(EVP_sha256(), bytes); }
std::string sha256_hex(std::string_view bytes) { return to_hex(sha256_digest(bytes)); }

Sha256Digest hmac_sha256(std::string_view key, std::string_view message) {
    Sha256Digest out{};
    std::size_t length = 0;
    // The key pointer must not be null even for an empty key.
    static const char kEmpty = 0;
    const void* key_data = key.empty() ? &kEmpty : key.data();
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key_data, key.size(),
                  reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), out.size(),
                  &length) == nullptr ||
        length != out.size()) {
        throw std::bad_alloc();
    }
    return out;
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
    return to_hex(hmac_sha256(key, message));
}

} // namespace quillmark::base
