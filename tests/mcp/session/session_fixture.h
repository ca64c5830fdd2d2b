// A full session's state over a migrated index in a temporary directory, and an output sink
// that another thread can wait on, for the tests of the request loop and the stdio session.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "base/json/json.h"
#include "mcp/pipeline/dispatch_tool_call.h"
#include "mcp/session/server.h"
#include "plugin/wire/byte_writer.h"
#include "storage/reader/reader_pool.h"
#include "support/storage/index_writer.h"

namespace quillmark::mcp::testing {

struct SessionFixture {
    quillmark::testing::IndexWriter index;
    McpServer server{index.index_path().parent_path(), storage::reader::open_reader_pool(index.index_path(), 4).value()};
};

// The JSON-RPC response of one tools/call on the session.
inline base::Json call_tool(const McpServer& server, const std::string& name, const base::Json& arguments) {
    const base::Json params = {{"name", name}, {"arguments", arguments}};
    return dispatch_tool_call(server, 1, &params, {});
}

// The envelope a tools/call result carries as its text.
inline base::Json tool_envelope(const McpServer& server, const std::string& name, const base::Json& arguments) {
    const base::Json response = call_tool(server, name, arguments);
    if (!response.contains("result")) return response;
    return base::parse_json(response["result"]["content"][0]["text"].get<std::string>()).value();
}

// Collects what the loop writes; waits for a number of line feeds.
class WatchedSink final : public plugin::wire::ByteSink {
public:
    base::Result<void> write(std::string_view bytes) override {
        std::lock_guard lock(m_mutex);
        m_pending.append(bytes);
        return base::ok();
    }
    base::Result<void> flush() override {
        std::lock_guard lock(m_mutex);
        m_bytes += m_pending;
        m_pending.clear();
        m_changed.notify_all();
        return base::ok();
    }
    // The output once it holds at least `lines` line feeds, or what it holds after 10 s.
    std::string wait_lines(std::size_t lines) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return count_lf() >= lines; });
        return m_bytes;
    }
    std::string bytes() {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }

private:
    std::size_t count_lf() const { return static_cast<std::size_t>(std::count(m_bytes.begin(), m_bytes.end(), '\n')); }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_pending;
    std::string m_bytes;
};

} // namespace quillmark::mcp::testing
