// A project with a migrated index and a read pool, for the tests that start the HTTP read API
// in-process on 127.0.0.1, with helpers for environment variables and signed requests.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "config/mcp_config/mcp_config.h"
#include "http/server/server.h"
#include "storage/reader/reader_pool.h"
#include "support/http_client.h"
#include "support/scoped_env.h"
#include "support/storage/index_writer.h"
#include "support/temp_dir.h"

namespace quillmark::http::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

using quillmark::testing::ScopedEnv;

inline constexpr const char* kTokenEnv = "QM_HTTP_TEST_TOKEN";
inline constexpr const char* kIdentityEnv = "QM_HTTP_TEST_IDENTITY";

struct ServedProject : ::testing::Test {
    quillmark::testing::TempDir dir;
    std::filesystem::path store = dir / ".kest/quillmark";
    std::filesystem::path db = store / "quillmark.db";
    std::filesystem::path port_file = store / "ephemeral.port";
    std::optional<storage::reader::ReaderPool> pool;
    base::Uuid instance_id{{0x6f, 0x96, 0x19, 0xff, 0x8b, 0x86, 0x4d, 0x11, 0xb4, 0x2d, 0x00, 0xc0, 0x4f, 0xc9, 0x64, 0xff}};

    void SetUp() override {
        std::filesystem::create_directories(store);
        quillmark::testing::migrated_index(db);
        auto opened = storage::reader::open_reader_pool(db, 16);
        ASSERT_TRUE(opened.ok()) << opened.error().joined();
        pool.emplace(std::move(opened).value());
    }

    // Enabled, pinned to 127.0.0.1 with a port the system picks, bearer token in kTokenEnv.
    static config::HttpReadConfig loopback_config() {
        config::HttpReadConfig http;
        http.enabled = true;
        http.bind = config::SocketAddress::parse("127.0.0.1:0");
        http.token_env = kTokenEnv;
        return http;
    }

    base::Result<std::optional<HttpReadServer>> start(const config::HttpReadConfig& http, HttpServeOptions options = {}) {
        return start_http_read_server(dir.path(), db, *pool, instance_id, http, std::move(options));
    }

    // Starts and insists on a running server.
    HttpReadServer serve(const config::HttpReadConfig& http, HttpServeOptions options = {}) {
        auto started = start(http, std::move(options));
        if (!started.ok()) throw std::runtime_error(started.error().joined());
        if (!*started) throw std::runtime_error("the server did not start");
        return std::move(**started);
    }
};

// Polls `reached` until it holds, or until `cap` has passed: for a state that a server thread
// reaches on its own. Whether it held.
template <class F>
bool eventually(F reached, std::chrono::milliseconds cap = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + cap;
    for (;;) {
        if (reached()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The headers of a request signed with `secret` at `timestamp`.
Headers signed_headers(std::string_view secret, std::string_view method, std::string_view path, std::string_view body,
                       int64_t timestamp, std::string_view nonce);
int64_t unix_now();

} // namespace quillmark::http::testing
