// The tracker endpoint: each source in its turn, and the sources that are skipped.
#include "federation/brindlet/brindlet_endpoint.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quillmark::federation::brindlet {
namespace {

using quillmark::testing::TempDir;
using quillmark::testing::write_file;

// Checks which address wins when several sources offer one. The order is the environment variable,
// then kest.toml, then the port file, then the configured URL, and being disabled overrides them
// all. A source that is blank or malformed is passed over without an error, and the endpoint names
// the source that was used. The configured URL is reported in each case, whichever source wins.
constexpr std::string_view kConfigured = "http://127.0.0.1:8766";

// One row: the sources present and the endpoint they should give. For env, a null pointer leaves
// the variable unset, which differs from setting it to an empty string.
struct EndpointCase {
    const char* name;
    bool enabled;
    const char* env;       // KEST_BRINDLET_URL, nullptr: unset
    const char* kest_toml; // nullptr: no file
    const char* port_file; // nullptr: no file
    std::optional<std::string> resolved;
    const char* source;
};

TEST(BrindletEndpoint, SourcesInOrder) {
    // The spaces inside the quotes are deliberate: the expected URL has none, so the value must be
    // trimmed.
    const char* toml_url = "[brindlet]\nurl = \" http://tracker.test:7000 \"\n";
    // The port file may carry a plus sign and a trailing newline, as "+8800\n" gives 8800. Zero
    // and 70000 are numbers but fall outside 1 to 65535, so they are skipped just like a word.
    const EndpointCase cases[] = {
        {"disabled wins over everything", false, "http://env:1", toml_url, "8800\n", std::nullopt, "disabled"},
        {"environment trimmed", true, "  http://env:1  ", toml_url, "8800\n", "http://env:1", "env:KEST_BRINDLET_URL"},
        {"blank environment skipped", true, "   ", toml_url, nullptr, "http://tracker.test:7000", "kest.toml"},
        {"empty environment skipped", true, "", toml_url, nullptr, "http://tracker.test:7000", "kest.toml"},
        {"non-UTF-8 environment skipped", true, "http://\xff", toml_url, nullptr, "http://tracker.test:7000", "kest.toml"},
        {"kest.toml before the port file", true, nullptr, toml_url, "8800\n", "http://tracker.test:7000", "kest.toml"},
        {"empty kest.toml url skipped", true, nullptr, "[brindlet]\nurl = \"\"\n", "+8800\n", "http://127.0.0.1:8800",
         ".kest/brindlet/ephemeral.port"},
        {"malformed kest.toml skipped", true, nullptr, "[brindlet]\nurl = 5\n", "8800", "http://127.0.0.1:8800",
         ".kest/brindlet/ephemeral.port"},
        {"port 0 skipped", true, nullptr, nullptr, "0", std::string(kConfigured), "config"},
        {"port 70000 skipped", true, nullptr, nullptr, "70000", std::string(kConfigured), "config"},
        {"word skipped", true, nullptr, nullptr, "eighty", std::string(kConfigured), "config"},
        {"nothing else", true, nullptr, nullptr, nullptr, std::string(kConfigured), "config"},
    };
    quillmark::testing::ScopedEnv url("KEST_BRINDLET_URL", std::nullopt);
    for (const auto& c : cases) {
        // A fresh directory for each row keeps one row's files from answering for the next; the
        // variable outlives a pass, so it is set or cleared every time.
        TempDir dir;
        if (c.kest_toml != nullptr) write_file(dir / "kest.toml", c.kest_toml);
        if (c.port_file != nullptr) write_file(dir / ".kest/brindlet/ephemeral.port", c.port_file);
        if (c.env != nullptr) ::setenv("KEST_BRINDLET_URL", c.env, 1);
        else ::unsetenv("KEST_BRINDLET_URL");
        BrindletEndpoint endpoint = resolve_brindlet_url(c.enabled, kConfigured, dir.path());
        EXPECT_EQ(endpoint.configured_url, kConfigured) << c.name;
        EXPECT_EQ(endpoint.resolved_url, c.resolved) << c.name;
        EXPECT_EQ(endpoint.resolution_source, c.source) << c.name;
        EXPECT_EQ(endpoint.enabled, c.enabled) << c.name;
    }
}

TEST(BrindletEndpoint, PortFileIsReadAtTheProjectRootWhateverTheStoreDir) {
    TempDir dir;
    quillmark::testing::ScopedEnv url("KEST_BRINDLET_URL", std::nullopt);
    write_file(dir / "kest.toml", "[quillmark]\nstore_dir = \"elsewhere\"\n");
    write_file(dir / ".kest/brindlet/ephemeral.port", "9123\n");
    // A decoy: 9999 in the result would mean that the store directory had been searched.
    write_file(dir / "elsewhere/ephemeral.port", "9999\n");
    BrindletEndpoint endpoint = resolve_brindlet_url(true, "http://localhost/api", dir.path());
    // The port file supplies just the port; host and path come from the configured URL, so /api is
    // kept.
    EXPECT_EQ(endpoint.resolved_url, "http://localhost:9123/api");
}

TEST(BrindletEndpoint, TakesTheQuillmarkYamlSection) {
    TempDir dir;
    quillmark::testing::ScopedEnv url("KEST_BRINDLET_URL", std::nullopt);
    // A section left at its defaults is disabled, yet it still has a base URL to report.
    config::BrindletConfig section;
    BrindletEndpoint off = resolve_brindlet_url(section, dir.path());
    EXPECT_FALSE(off.enabled);
    EXPECT_EQ(off.resolution_source, "disabled");
    EXPECT_EQ(off.configured_url, "http://127.0.0.1:8766");
    section.enabled = true;
    section.base_url = "http://127.0.0.1:9999";
    BrindletEndpoint on = resolve_brindlet_url(section, dir.path());
    EXPECT_EQ(on.resolved_url, "http://127.0.0.1:9999");
    EXPECT_EQ(on.resolution_source, "config");
}

} // namespace
} // namespace quillmark::federation::brindlet
