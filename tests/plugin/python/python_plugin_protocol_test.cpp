// The Python plug-in's side of the wire, spoken to directly: error responses for requests it
// cannot serve, a frame it cannot read skipped without losing the session, and the process
// leaving on `exit` (status 0 after shutdown, 1 without) or at the end of its input.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "base/ids/hash.h"
#include "base/process/process.h"
#include "plugin/support/python_plugin_session.h"
#include "plugin/wire/frame.h"
#include "plugin/wire/jsonrpc.h"
#include "support/temp_dir.h"

namespace quillmark::plugin {
namespace {

namespace fs = std::filesystem;
using base::Json;

// The plug-in as a bare child with piped streams.
class RawPlugin {
public:
    // A gtest ASSERT cannot be used in a constructor, so a failed spawn is recorded with
    // ADD_FAILURE and the members stay empty.
    RawPlugin() {
        base::ProcessSpec spec(test_support::python_plugin_executable().string());
        spec.stdin_mode = base::Stdio::Pipe;
        spec.stdout_mode = base::Stdio::Pipe;
        auto child = base::spawn(spec);
        if (!child.ok()) {
            ADD_FAILURE() << child.error().message();
            return;
        }
        // The child moves into its member first, because both streams are then taken out of that
        // member.
        m_child.emplace(std::move(*child));
        m_in = std::make_unique<wire::FdSink>(m_child->take_stdin());
        m_out.emplace(wire::BufferedReader::over_fd(m_child->take_stdout()));
    }

    // A failed write is a fatal failure, but ASSERT_TRUE returns from this function alone; the
    // calling test runs on.
    void send(const std::string& body) { ASSERT_TRUE(wire::write_frame(*m_in, body).ok()); }
    void send(const Json& message) { send(base::dump_compact(message)); }

    // Takes the next frame, whichever request it answers. A read failure is recorded with
    // ADD_FAILURE, since ASSERT needs a void function, and yields null; a body that does not parse
    // also yields null, with no failure recorded here.
    Json receive() {
        auto body = wire::read_frame(*m_out, wire::kFrameCeiling);
        if (!body.ok()) {
            ADD_FAILURE() << body.error().message();
            return nullptr;
        }
        auto value = base::parse_json(*body);
        return value.ok() ? *value : Json(nullptr);
    }

    // Sends one request and takes the next frame as its answer without comparing ids, so no
    // earlier answer may still be unread. A notification gets no answer and has to go through
    // send.
    Json call(const std::string& method, Json params, Json id) {
        send(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}, {"id", id}});
        return receive();
    }

    // Dropping the sink closes the plug-in's standard input, which it sees as the end of its
    // input. The pointer is null afterwards, so send must not follow.
    void close_input() { m_in.reset(); }

    // The budget becomes an absolute steady-clock deadline. A failed wait and a child still
    // running at the deadline both give nullopt, which compares unequal to any exit status, so a
    // hung plug-in fails the caller's EXPECT_EQ.
    std::optional<base::ExitStatus> wait(std::chrono::seconds budget = std::chrono::seconds(10)) {
        auto status = m_child->wait_for(std::chrono::steady_clock::now() + budget);
        if (!status.ok() || !status->has_value()) return std::nullopt;
        return **status;
    }

private:
    // Optional because the constructor can return before they are filled. Members are destroyed in
    // reverse order, so both streams go before the child does.
    std::optional<base::Child> m_child;
    std::unique_ptr<wire::FdSink> m_in;
    std::optional<wire::BufferedReader> m_out;
};

Json initialize_params(const fs::path& root) { return {{"protocol_version", "1.0"}, {"project_root", root.string()}}; }

TEST(PythonPluginWire, RefusesWhatItCannotServeAndCarriesOn) {
    quillmark::testing::TempDir dir;
    quillmark::testing::write_file(dir / "m.py", "def f():\n    pass\n");
    RawPlugin plugin;

    // Asked before initialize, a well-formed request is refused for the session's state, with its
    // own id in the answer.
    const Json early = plugin.call("analyze_file", {{"file_path", (dir / "m.py").string()}}, 1);
    EXPECT_EQ(early["id"], 1);
    EXPECT_EQ(early["error"]["code"], -32002);

    // A plain string picks the overload that frames the text as it is. The frame is sound but its
    // body is not JSON, so there is no id to echo and the answer carries null.
    plugin.send(std::string("{not json"));
    const Json garbage = plugin.receive();
    EXPECT_TRUE(garbage["id"].is_null());
    EXPECT_EQ(garbage["error"]["code"], -32700);

    // The project_root is missing. The refusal does not use up initialization: the full request
    // with id 5 below succeeds.
    EXPECT_EQ(plugin.call("initialize", {{"protocol_version", "1.0"}}, 2)["error"]["code"], -32602);
    // Still before initialize, an unknown method and params of the wrong shape get their own codes
    // rather than the -32002 that the object params drew above.
    EXPECT_EQ(plugin.call("workspace/symbol", Json::object(), 3)["error"]["code"], -32601);
    EXPECT_EQ(plugin.call("analyze_file", Json::array(), 4)["error"]["code"], -32602);

    const Json ready = plugin.call("initialize", initialize_params(fs::canonical(dir.path())), 5);
    EXPECT_EQ(ready["result"]["name"], "python");
    EXPECT_EQ(ready["result"]["ontology_version"], "1");
    // A notification has no id and draws no reply; reading for one here would put every later
    // answer out of step.
    plugin.send(Json{{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", Json::object()}});

    const Json analysed = plugin.call("analyze_file", {{"file_path", (fs::canonical(dir.path()) / "m.py").string()}}, 6);
    ASSERT_TRUE(analysed.contains("result")) << analysed.dump();
    EXPECT_EQ(analysed["id"], 6);
    // The module itself and its function f.
    EXPECT_EQ(analysed["result"]["entities"].size(), 2u);

    // A file that does not exist is a finding inside a normal result, not an error response.
    const Json missing = plugin.call("analyze_file", {{"file_path", (dir / "gone.py").string()}}, 7);
    ASSERT_TRUE(missing.contains("result")) << missing.dump();
    EXPECT_EQ(missing["result"]["findings"][0]["subcode"], "QKRN-PY-READ-ERROR");

    // After shutdown the process still reads and answers, refusing work with -32600, until exit
    // ends it. Status 0 depends on shutdown having come first.
    EXPECT_TRUE(plugin.call("shutdown", Json::object(), 8)["result"].is_null());
    EXPECT_EQ(plugin.call("analyze_file", {{"file_path", (dir / "m.py").string()}}, 9)["error"]["code"], -32600);
    plugin.send(Json{{"jsonrpc", "2.0"}, {"method", "exit"}, {"params", Json::object()}});
    EXPECT_EQ(plugin.wait(), base::ExitStatus::exited(0));
}

// Every answer says which bytes it was made from; a file cut short, emptied or gone between
// two requests is answered as it now is, never with an error.
TEST(PythonPluginWire, SaysWhichBytesEachAnswerWasMadeFrom) {
    quillmark::testing::TempDir dir;
    const fs::path file = dir / "m.py";
    const std::string whole = "class Base:\n    def run(self):\n        return 1\n\nclass C(Base):\n    pass\n";
    quillmark::testing::write_file(file, whole);
    quillmark::testing::write_file(dir / "n.py", "from m import C\nC().run()\n");
    RawPlugin plugin;
    ASSERT_TRUE(plugin.call("initialize", initialize_params(dir.path()), 1).contains("result"));

    std::int64_t id = 2;
    // The file shrinks step by step: whole, cut after "def " at 20 bytes, cut inside an open
    // parenthesis, then empty.
    for (const std::string& content : {whole, whole.substr(0, 20), std::string("class C(Ba"), std::string()}) {
        SCOPED_TRACE(content);
        quillmark::testing::write_file(file, content);
        // n.py imports from m.py, so it is asked again after each change. Its hash would be that
        // of its own unchanged bytes, so just the presence of a result is checked.
        for (const fs::path& asked : {file, dir / "n.py"}) {
            const Json answer = plugin.call("analyze_file", {{"file_path", asked.string()}}, id++);
            ASSERT_TRUE(answer.contains("result")) << answer.dump();
            if (asked == file) {
                EXPECT_EQ(answer["result"]["source_sha256"], base::sha256_hex(content));
            }
        }
    }
    // Too large to be parsed, a file is still weighed byte for byte; one swapped for a FIFO
    // is not waited on.
    const std::string large(10 * 1024 * 1024 + 1, '#');
    quillmark::testing::write_file(file, large);
    const Json weighed = plugin.call("analyze_file", {{"file_path", file.string()}}, id++);
    ASSERT_TRUE(weighed.contains("result")) << weighed.dump();
    EXPECT_EQ(weighed["result"]["source_sha256"], base::sha256_hex(large));
    // mkfifo fails on a path that exists, so the regular file has to go first.
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    const Json fifo = plugin.call("analyze_file", {{"file_path", file.string()}}, id++);
    ASSERT_TRUE(fifo.contains("result")) << fifo.dump();
    EXPECT_TRUE(fifo["result"]["source_sha256"].is_null());
    fs::remove(file);
    const Json gone = plugin.call("analyze_file", {{"file_path", file.string()}}, id++);
    ASSERT_TRUE(gone.contains("result")) << gone.dump();
    EXPECT_TRUE(gone["result"]["source_sha256"].is_null());
    EXPECT_TRUE(gone["result"]["entities"].empty());
    plugin.call("shutdown", Json::object(), id++);
}

TEST(PythonPluginWire, ExitWithoutShutdownEndsWithStatusOne) {
    RawPlugin plugin;
    plugin.send(Json{{"jsonrpc", "2.0"}, {"method", "exit"}, {"params", Json::object()}});
    EXPECT_EQ(plugin.wait(), base::ExitStatus::exited(1));
}

// Neither shutdown nor exit is sent, yet the status is 0, unlike an exit message without shutdown,
// which gives 1.
TEST(PythonPluginWire, EndOfInputEndsTheProcess) {
    quillmark::testing::TempDir dir;
    RawPlugin plugin;
    EXPECT_TRUE(plugin.call("initialize", initialize_params(fs::canonical(dir.path())), 1).contains("result"));
    plugin.close_input();
    EXPECT_EQ(plugin.wait(), base::ExitStatus::exited(0));
}

// The 9 MiB body is blank, which would be a parse error if it were parsed; -32600 shows it was
// refused as a frame. The next call getting its own answer shows that reading resumed at the
// following frame.
TEST(PythonPluginWire, OversizedRequestFrameIsSkipped) {
    RawPlugin plugin;
    plugin.send(std::string(9 * 1024 * 1024, ' '));
    EXPECT_EQ(plugin.receive()["error"]["code"], -32600);
    EXPECT_EQ(plugin.call("nothing", Json::object(), 2)["error"]["code"], -32601);
    plugin.close_input();
    EXPECT_EQ(plugin.wait(), base::ExitStatus::exited(0));
}

} // namespace
} // namespace quillmark::plugin
