#include "base/runtime/thread_name.h"

#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/log/log.h"

namespace quillmark::base {
namespace {

TEST(ThreadName, KernelNamesAreCutAtFifteenBytesOnACharacterBoundary) {
    struct Case {
        std::string_view name;
        std::string_view kept;
    };
    const Case cases[] = {
        {"writer", "writer"},
        {"exactly-15-byte", "exactly-15-byte"},
        {"quillmark-mcp-stdio", "quillmark-mcp-s"},
        {"aaaaaaaaaaaaa\xC3\xA9", "aaaaaaaaaaaaa\xC3\xA9"},
        {"aaaaaaaaaaaaaa\xC3\xA9", "aaaaaaaaaaaaaa"},
        {"a\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", "a\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},
        {std::string_view("ab\0cd", 5), "ab"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(kernel_thread_name(c.name), c.kept) << c.name;
}

TEST(ThreadName, SpawnedThreadRunsUnderItsName) {
    std::string seen;
    auto payload = std::make_unique<int>(3);
    auto t = spawn_named_thread("quillmark-plugin-stderr-drain:py", [&seen, payload = std::move(payload)] {
        seen = current_thread_name() + ":" + std::to_string(*payload);
    });
    ASSERT_TRUE(t.ok()) << t.error().message();
    t->join();
    EXPECT_EQ(seen, "quillmark-plugi:3");
}

TEST(ThreadName, EscapingExceptionsAreLoggedAndEndOnlyTheThread) {
    std::string sink;
    log::capture_for_tests(&sink, log::Filter::info());
    auto a = spawn_named_thread("worker-a", [] { throw std::runtime_error("disk on fire"); });
    auto b = spawn_named_thread("worker-b", [] { throw 42; });
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    a->join();
    b->join();
    log::capture_for_tests(nullptr, log::Filter::info());

    EXPECT_NE(sink.find("quillmark::thread"), std::string::npos) << sink;
    EXPECT_NE(sink.find("ERROR"), std::string::npos) << sink;
    EXPECT_NE(sink.find("thread ended by an uncaught exception"), std::string::npos) << sink;
    EXPECT_NE(sink.find("worker-a"), std::string::npos) << sink;
    EXPECT_NE(sink.find("disk on fire"), std::string::npos) << sink;
    EXPECT_NE(sink.find("worker-b"), std::string::npos) << sink;
    EXPECT_NE(sink.find("unknown exception"), std::string::npos) << sink;
}

} // namespace
} // namespace quillmark::base
