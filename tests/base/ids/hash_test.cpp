/*
 * Checks the digest functions against answers obtained elsewhere. BLAKE3 results are compared with
 * the b3sum command, run on a file holding the same bytes, so that tool must be installed. SHA and
 * HMAC results are compared with fixed vectors. BLAKE3 is also compared with itself: in one call,
 * in pieces and streamed from a file must all agree.
 */
#include "base/ids/hash.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quillmark::base {
namespace {

using quillmark::testing::TempDir;
using quillmark::testing::write_file;

// The reference tool's answer for a file.
std::string b3sum_of(const std::filesystem::path& file) {
    // The path is placed in single quotes for the shell, so it must not contain one itself.
    std::string command = "b3sum --no-names '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    // This text is 12 characters long, so the caller's check for 64 hex digits stops the test and
    // prints it.
    if (pipe == nullptr) return "popen failed";
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Repeatable bytes that differ from one 1024-byte block to the next. i * 251 alone repeats every
// 256 bytes; adding i / 1024 shifts each block, so byte 0 is 0 and byte 1024 is 1. Swapped or
// repeated blocks then change the digest.
std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 251 + i / 1024) % 256);
    return out;
}

TEST(Hash, Blake3AgreesWithTheReferenceTool) {
    TempDir dir;
    const std::string inputs[] = {"", "abc", std::string(1, '\0'), pattern(1024), pattern(1025),
                                  pattern((1 << 20) + 4097)};
    // BLAKE3 splits its input into 1024-byte chunks, so 1024 and 1025 bytes lie on either side of
    // the step from one chunk to two.
    int index = 0;
    for (const auto& input : inputs) {
        auto file = dir / ("input" + std::to_string(index++));
        write_file(file, input);
        std::string expected = b3sum_of(file);
        ASSERT_EQ(expected.size(), 64u) << expected;
        EXPECT_EQ(blake3_hex(input), expected) << input.size();
        auto streamed = blake3_file_hex(file);
        ASSERT_TRUE(streamed.ok()) << streamed.error().message();
        EXPECT_EQ(*streamed, expected) << input.size();
    }
}

TEST(Hash, Blake3PiecesGiveTheSameDigestAsOneShot) {
    std::string input = pattern(300'000);
    Blake3Hasher hasher;
    // 7777 divides neither the chunk size nor the input, so updates end at uneven places. substr
    // clips the last piece to 4474 bytes.
    for (std::size_t at = 0; at < input.size(); at += 7'777) hasher.update(std::string_view(input).substr(at, 7'777));
    EXPECT_EQ(hasher.hex(), blake3_hex(input));
    EXPECT_EQ(hasher.digest(), blake3_digest(input));
    // Reading the digest does not end the hasher.
    hasher.update("more");
    EXPECT_EQ(hasher.hex(), blake3_hex(input + "more"));
}

TEST(Hash, FileErrorsNameThePath) {
    TempDir dir;
    auto missing = blake3_file_hex(dir / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "open " + (dir / "missing").string());
    EXPECT_EQ(missing.error().causes().at(0), "No such file or directory (os error 2)");

    // A directory can be opened for reading, and only the read itself fails, so this reaches the
    // second error message.
    auto directory = blake3_file_hex(dir.path());
    ASSERT_FALSE(directory.ok());
    EXPECT_EQ(directory.error().message(), "read " + dir.path().string());
    EXPECT_EQ(directory.error().causes().at(0), "Is a directory (os error 21)");
}

TEST(Hash, ShaDigestsMatchKnownVectors) {
    EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // At 56 bytes the message leaves no room for SHA-256's padding and length in its 64-byte
    // block, so a second block is needed.
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    auto raw = sha256_digest("abc");
    EXPECT_EQ(raw[0], 0xba);
    EXPECT_EQ(raw[31], 0xad);
}

// The 131-byte key is longer than SHA-256's 64-byte block, so HMAC hashes it first; the shorter
// keys are padded with zeros.
TEST(Hash, HmacSha256MatchesRfc4231) {
    struct Case {
        std::string key;
        std::string message;
        std::string_view hex;
    };
    const Case cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const auto& c : cases) EXPECT_EQ(hmac_sha256_hex(c.key, c.message), c.hex) << c.key.size();
}

} // namespace
} // namespace quillmark::base
