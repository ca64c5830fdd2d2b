#include "analyze/identity/identity_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmark::analyze::identity {
namespace {

using storage::prior_index::PriorIndexEntry;

const std::string kDigest = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";

// Every body hash reads back as the text it was given, whether it was kept as bytes or as text.
TEST(IdentityRecordsTest, BodyHashesReadBackAsTheirText) {
    const std::vector<std::optional<std::string>> hashes = {
        kDigest,
        std::string("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"),
        std::string("AF1349B9F5F9A1A6A0404DEA36DCC9499BCB25C9ADC112B7CC9A93CAE41F3262"), // upper case: kept as text
        kDigest.substr(0, 63) + "g", // not hex
        kDigest + "0",               // 65 digits
        std::string("h1"),
        std::string(),
        std::nullopt,
    };
    IdentityRecords records;
    for (std::size_t i = 0; i < hashes.size(); ++i)
        records.add_inserted("p:function:m.f" + std::to_string(i), hashes[i], std::nullopt);
    ASSERT_EQ(records.size(), hashes.size());
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        SCOPED_TRACE(i);
        const auto record = records.record(i);
        EXPECT_EQ(record.locator, "p:function:m.f" + std::to_string(i));
        EXPECT_EQ(record.body_hash, hashes[i]);
        EXPECT_FALSE(record.signature.has_value());
    }
}

TEST(IdentityRecordsTest, InsertedEntitiesAreInputsAndThoseWithAHashPriorRows) {
    IdentityRecords records;
    records.add_inserted("p:module:m", kDigest, std::string("{\"arity\":0}"));
    records.add_inserted("p:function:m.f", std::nullopt, std::string());
    records.add_carried("p:function:m.g", "h-carried", std::nullopt);
    records.add_inserted("p:function:m.h", std::string("h2"), std::nullopt);

    EXPECT_TRUE(records.has_use(0, IdentityRecords::kIdentityInput));
    EXPECT_TRUE(records.has_use(0, IdentityRecords::kPriorIndexRow));
    EXPECT_TRUE(records.has_use(1, IdentityRecords::kIdentityInput));
    EXPECT_FALSE(records.has_use(1, IdentityRecords::kPriorIndexRow));
    EXPECT_FALSE(records.has_use(2, IdentityRecords::kIdentityInput));
    EXPECT_TRUE(records.has_use(2, IdentityRecords::kPriorIndexRow));
    // An empty signature is a signature.
    EXPECT_EQ(records.record(1).signature, std::optional<std::string_view>(""));
    EXPECT_EQ(records.record(0).signature, std::optional<std::string_view>("{\"arity\":0}"));

    const std::vector<PriorIndexEntry> rows = records.take_prior_index_rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].locator, "p:module:m");
    EXPECT_EQ(rows[0].body_hash, kDigest);
    EXPECT_EQ(rows[0].signature, std::optional<std::string>("{\"arity\":0}"));
    EXPECT_EQ(rows[1].locator, "p:function:m.g");
    EXPECT_EQ(rows[1].body_hash, "h-carried");
    EXPECT_FALSE(rows[1].signature.has_value());
    EXPECT_EQ(rows[2].locator, "p:function:m.h");
    EXPECT_TRUE(records.empty());
}

// Enough records to fill many blocks, texts longer than a block among them: each reads back
// whole, before and after the table has grown, and every prior row comes out in order.
TEST(IdentityRecordsTest, ManyBlocksKeepEveryRecordInPlace) {
    const std::string long_signature(300 * 1024, 's');
    IdentityRecords records;
    auto locator_of = [](std::size_t i) { return "p:function:pkg.module" + std::to_string(i) + ".f"; };
    constexpr std::size_t kCount = 20000;
    for (std::size_t i = 0; i < kCount; ++i) {
        std::optional<std::string> signature;
        if (i % 5000 == 7) signature = long_signature;
        records.add_inserted(locator_of(i), kDigest, signature);
    }
    for (std::size_t i = 0; i < kCount; i += 997) {
        const auto record = records.record(i);
        EXPECT_EQ(record.locator, locator_of(i));
        EXPECT_EQ(record.body_hash, kDigest);
    }
    EXPECT_EQ(records.record(7).signature->size(), long_signature.size());
    const auto rows = records.take_prior_index_rows();
    ASSERT_EQ(rows.size(), kCount);
    for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(rows[i].locator, locator_of(i));
    EXPECT_EQ(rows[5007].signature, long_signature);
    EXPECT_FALSE(rows[5008].signature.has_value());
}

TEST(IdentityRecordsTest, InputsListedByTheRunAreInputsOnly) {
    const IdentityRecords records(std::vector<storage::sei::SeiCandidate>{{"p:function:a.f", "h1", "s1"},
                                                                           {"p:function:a.g", std::nullopt, std::nullopt}});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records.has_use(0, IdentityRecords::kIdentityInput));
    EXPECT_FALSE(records.has_use(0, IdentityRecords::kPriorIndexRow));
    EXPECT_EQ(records.record(0).body_hash, std::optional<std::string>("h1"));
    EXPECT_EQ(records.record(0).signature, std::optional<std::string_view>("s1"));
    EXPECT_FALSE(records.record(1).body_hash.has_value());
}

} // namespace
} // namespace quillmark::analyze::identity
