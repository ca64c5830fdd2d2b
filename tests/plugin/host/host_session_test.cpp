// The host session over scripted responses: request ids, the bounded wait for the matching
// response, the handshake and its refusals, the orderly end and the record cap.
#include <gtest/gtest.h>

#include <sstream>

#include "plugin/host/host.h"
#include "plugin/support/host_support.h"
#include "support/temp_dir.h"

namespace quillmark::plugin::host {
namespace {

using base::Json;
namespace fs = std::filesystem;
using namespace test_support;

// Drives a PluginHost over canned response bytes and checks what its calls return, which frames
// they write to a captured sink and which warnings they log. The reply stream is fixed before the
// host runs, so the ids in it have to match the ones the host will hand out, starting at 1. What
// the host wrote is decoded back into JSON, either whole or as "method id" strings, where a
// notification shows as the bare method name. The later tests leave the handshake out and exhaust
// the record counter directly, since charging needs no reply from the plug-in.
std::vector<std::string> methods(const wire::StringSink* sent) {
    std::vector<std::string> out;
    for (const Json& message : frames_in(sent->bytes())) {
        std::string line = message["method"].get<std::string>();
        if (message.contains("id")) line += " " + std::to_string(message["id"].get<std::int64_t>());
        out.push_back(line);
    }
    return out;
}

// Joins complete frames, so the result is again a valid stream holding exactly that many frames.
// Zero times gives an empty stream.
std::string repeat(const std::string& frame_text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += frame_text;
    return out;
}

TEST(HostSession, RequestsTakeIncreasingIdsAndNotificationsNone) {
    quillmark::testing::TempDir root;
    // The two replies carry ids 1 and 2 because "initialize" is the first request and "shutdown"
    // the second. A null result is enough for the shutdown to succeed.
    auto scripted = scripted_host(fixture_manifest(), root.path(), result_frame(1, initialize_result()) + result_frame(2, nullptr));
    PluginHost& host = scripted.host;
    EXPECT_EQ(host.next_request_id(), 1);
    EXPECT_EQ(host.records_charged(), 0u);
    EXPECT_TRUE(host.host_findings().empty());
    EXPECT_FALSE(host.reported_ontology_version().has_value());

    ASSERT_TRUE(host.initialize().ok());
    EXPECT_EQ(host.reported_ontology_version(), "1");
    EXPECT_FALSE(host.shutting_down());
    ASSERT_TRUE(host.shutdown().ok());
    EXPECT_TRUE(host.shutting_down());
    // Four frames went out but only two were requests, so the counter moved from 1 to 3. The
    // notifications "initialized" and "exit" used no id.
    EXPECT_EQ(host.next_request_id(), 3);

    auto sent = frames_in(scripted.sent->bytes());
    ASSERT_EQ(sent.size(), 4u);
    // The expected root is read back from the host, so the comparison does not depend on how the
    // temporary directory spelled its path.
    EXPECT_EQ(sent[0], Json::parse(R"({"jsonrpc":"2.0","method":"initialize","params":{"protocol_version":"1.0",
        "project_root":")" + host.project_root().string() + R"("},"id":1})"));
    EXPECT_EQ(sent[1], Json::parse(R"({"jsonrpc":"2.0","method":"initialized","params":{}})"));
    EXPECT_EQ(sent[2], Json::parse(R"({"jsonrpc":"2.0","method":"shutdown","params":{},"id":2})"));
    EXPECT_EQ(sent[3], Json::parse(R"({"jsonrpc":"2.0","method":"exit","params":{}})"));
}

// A plug-in started ahead of the run gets "initialize" at once; the handshake then only waits
// for the response, and the request is never sent twice.
TEST(HostSession, InitializeSentAheadIsSentOnce) {
    quillmark::testing::TempDir root;
    auto scripted = scripted_host(fixture_manifest(), root.path(), result_frame(1, initialize_result()));
    scripted.host.send_initialize();
    // The repeated call must write nothing and take no id. A second request would show up as
    // another entry in the sent list and move the next id to 3.
    scripted.host.send_initialize();
    EXPECT_EQ(methods(scripted.sent), std::vector<std::string>{"initialize 1"});
    EXPECT_EQ(scripted.host.next_request_id(), 2);
    ASSERT_TRUE(scripted.host.initialize().ok());
    EXPECT_EQ(scripted.host.reported_ontology_version(), "1");
    // The handshake itself added only the notification; it accepted the reply to the id 1 that was
    // already in flight.
    EXPECT_EQ(methods(scripted.sent), (std::vector<std::string>{"initialize 1", "initialized"}));
}

// A plug-in that cannot be written to fails the handshake, whether "initialize" went out ahead
// or with the handshake.
TEST(HostSession, InitializeThatCannotBeSentFailsTheHandshake) {
    for (const bool ahead : {true, false}) {
        SCOPED_TRACE(ahead ? "sent ahead" : "sent with the handshake");
        quillmark::testing::TempDir root;
        // Declared ahead of the host, because the sink writes through to this stream and the
        // stream has to outlive it.
        std::ostringstream closed;
        // With badbit set every write to the stream fails. The scripted reply is still a valid
        // one, so the failure can only come from the sending side.
        closed.setstate(std::ios::badbit);
        PluginHost host(fixture_manifest(), fs::canonical(root.path()), std::nullopt,
                        std::make_unique<wire::OstreamSink>(closed),
                        wire::BufferedReader::over_string(result_frame(1, initialize_result())), nullptr);
        // The early send reports nothing to its caller here; the failure has to surface from
        // initialize() below, with the same text as when the handshake does the sending.
        if (ahead) host.send_initialize();
        auto done = host.initialize();
        ASSERT_FALSE(done.ok());
        EXPECT_NE(host_error_of(done.error()).message().find("output stream"), std::string::npos)
            << host_error_of(done.error()).message();
        EXPECT_FALSE(host.reported_ontology_version().has_value());
    }
}

struct WaitCase {
    const char* name;
    std::string before;         // frames ahead of the right response
    bool answered;              // the right response follows
    std::string outcome;        // "" for success, else the error's text
    // Each entry is a piece of a log line that must occur exactly once, so a short piece such as
    // "attempt=14 error=" is enough to prove how far the wait got.
    std::vector<std::string> warnings;
};

std::vector<WaitCase> wait_cases() {
    // The framing is intact and only the body is bad, so the reader can drop this frame and still
    // find the start of the next one.
    const std::string junk = frame("this frame is not JSON");
    // Ids start at 1, so a response with id 0 never matches a request of this host.
    const std::string stale = result_frame(0, nullptr);
    // A notification is valid JSON but has no id, so the wait reports it as an unparseable
    // response and names the missing field.
    const std::string notification = frame(R"({"jsonrpc":"2.0","method":"log","params":{}})");
    const std::string no_match =
        "protocol error: code=-32600, message=no matching initialize response after 16 frames (expected id 1)";
    // The wait reads at most 16 frames, numbered as attempts 0 to 15. Fifteen junk frames use
    // attempts 0 to 14 and the right response is taken on attempt 15; sixteen use up the budget,
    // and the right response behind them is never accepted. End of input, an oversized frame and
    // an error response with the expected id end the wait at once. The oversized header announces
    // 8388608 + 1 bytes, one past the ceiling, and no body follows, so the length alone is
    // refused.
    return {
        {"one junk frame", junk, true, "",
         {"discarding unparseable frame while waiting for initialize response method=initialize attempt=0 error="}},
        {"a notification", notification, true, "",
         {"discarding unparseable frame while waiting for initialize response method=initialize attempt=0 "
          "error=missing field `id`"}},
        {"one stale id", stale, true, "",
         {"discarding stale response while waiting for initialize response method=initialize attempt=0 got_id=0 "
          "expected_id=1"}},
        {"junk then stale", junk + stale, true, "", {"attempt=0 error=", "attempt=1 got_id=0"}},
        {"fifteen junk frames", repeat(junk, 15), true, "", {"attempt=14 error="}},
        {"sixteen junk frames", repeat(junk, 16), true, no_match, {"attempt=15 error="}},
        {"sixteen stale ids", repeat(stale, 16), true, no_match, {"attempt=15 got_id=0"}},
        {"end of input", "", false, "transport: IO error while reading/writing frame: EOF in header section", {}},
        {"oversized frame", "Content-Length: 8388609\r\n\r\n", false,
         "transport: frame exceeds ceiling: observed 8388609 bytes, ceiling 8388608", {}},
        {"error response", error_frame(1, -32000, "boom"), false, "protocol error: code=-32000, message=boom", {}},
    };
}

TEST(HostSession, WaitForTheMatchingResponse) {
    for (const WaitCase& c : wait_cases()) {
        SCOPED_TRACE(c.name);
        quillmark::testing::TempDir root;
        std::string responses = c.before + (c.answered ? result_frame(1, initialize_result()) : "");
        auto scripted = scripted_host(fixture_manifest(), root.path(), responses);
        LogCapture log;
        auto done = scripted.host.initialize();
        if (c.outcome.empty()) {
            EXPECT_TRUE(done.ok()) << done.error().joined();
        } else {
            ASSERT_FALSE(done.ok());
            EXPECT_EQ(host_error_of(done.error()).message(), c.outcome);
        }
        // Exactly one match is required, so a warning that is missing and a warning logged twice
        // both fail.
        for (const std::string& warning : c.warnings) EXPECT_EQ(log.count(warning), 1u) << log.lines();
        std::size_t skipped = log.count("WARN quillmark_core::plugin::host: discarding ");
        // An error response in the leading frames is the awaited answer and not a skipped frame,
        // so it is taken off the expected count. Sixteen junk frames give 16 - 0 = 16 discards;
        // the lone error response gives 1 - 1 = 0.
        std::size_t error_frames = c.before.find("\"error\"") != std::string::npos ? 1 : 0;
        EXPECT_EQ(skipped, frame_bodies(c.before).size() - error_frames);
        // "initialized" goes out only after a successful handshake.
        auto sent = methods(scripted.sent);
        // A failed wait leaves "initialize" as the only frame sent; the host does not follow it
        // with a shutdown.
        EXPECT_EQ(sent.size(), c.outcome.empty() ? 2u : 1u);
    }
}

TEST(HostSession, ErrorResponseKeepsCodeMessageAndData) {
    quillmark::testing::TempDir root;
    // The body is spelled out so that the error carries a data member, which does not appear in
    // the error's message text and has to be checked on the struct.
    std::string body = R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"boom","data":{"k":1}}})";
    auto scripted = scripted_host(fixture_manifest(), root.path(), frame(body));
    auto done = scripted.host.initialize();
    ASSERT_FALSE(done.ok());
    // get_if gives null when the error holds another kind, so the assertion has to stand before
    // the member reads.
    const auto* failure = host_error_of(done.error()).get_if<ProtocolFailure>();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->code, -32000);
    EXPECT_EQ(failure->message, "boom");
    EXPECT_EQ(failure->data, Json({{"k", 1}}));
}

// One result object sent in an otherwise correct response to id 1, with the exact text that
// refuses it.
struct HandshakeCase {
    const char* name;
    Json result;
    std::string outcome;
};

TEST(HostSession, InitializeResultChecks) {
    // Three spaces count as an empty version, so the check looks past white space. The other two
    // rows fail earlier, while the result is decoded: one lacks a member, the other is an array
    // where a struct is expected.
    const HandshakeCase cases[] = {
        {"blank ontology version", {{"name", "f"}, {"version", "1"}, {"ontology_version", "   "}, {"capabilities", {}}},
         "protocol error: code=-32602, message=initialize response: ontology_version must not be empty"},
        {"missing member", {{"name", "f"}, {"ontology_version", "1"}, {"capabilities", {}}},
         "protocol error: code=-32602, message=initialize response did not conform to InitializeResult: missing field "
         "`version`"},
        {"not an object", Json::array(),
         "protocol error: code=-32602, message=initialize response did not conform to InitializeResult: invalid type: "
         "sequence, expected struct InitializeResult"},
    };
    for (const HandshakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        quillmark::testing::TempDir root;
        auto scripted = scripted_host(fixture_manifest(), root.path(), result_frame(1, c.result));
        auto done = scripted.host.initialize();
        ASSERT_FALSE(done.ok());
        EXPECT_EQ(host_error_of(done.error()).message(), c.outcome);
        // Holds for the row without `version` too, although its ontology version is a good "1":
        // nothing is kept from a refused result.
        EXPECT_FALSE(scripted.host.reported_ontology_version().has_value());
        EXPECT_EQ(methods(scripted.sent), std::vector<std::string>{"initialize 1"});
    }
}

TEST(HostSession, OntologyVersionIsKeptUntrimmed) {
    quillmark::testing::TempDir root;
    Json result = initialize_result();
    // The blank check ignores surrounding spaces, but the stored value must keep them, so " 2 "
    // comes back unchanged.
    result["ontology_version"] = " 2 ";
    auto scripted = scripted_host(fixture_manifest(), root.path(), result_frame(1, result));
    ASSERT_TRUE(scripted.host.initialize().ok());
    EXPECT_EQ(scripted.host.reported_ontology_version(), " 2 ");
}

TEST(HostSession, ReadsOutsideProjectRootIsRefusedAfterTheHandshake) {
    quillmark::testing::TempDir root;
    auto manifest = fixture_manifest({{"reads_outside_project_root = false", "reads_outside_project_root = true"}});
    // The second reply answers the shutdown that the host sends by itself after the refusal, which
    // takes id 2.
    auto scripted = scripted_host(manifest, root.path(), result_frame(1, initialize_result()) + result_frame(2, nullptr));
    auto done = scripted.host.initialize();
    ASSERT_FALSE(done.ok());
    const HostError& error = host_error_of(done.error());
    ASSERT_NE(error.get_if<manifest::ManifestError>(), nullptr);
    const std::string detail =
        "QKRN-INFRA-MANIFEST-UNSUPPORTED-CAPABILITY: capability \"reads_outside_project_root\" is not supported in v0.1";
    EXPECT_EQ(error.message(), "manifest validation at handshake: " + detail);
    ASSERT_EQ(scripted.host.host_findings().size(), 1u);
    EXPECT_EQ(scripted.host.host_findings()[0], records::finding_unsupported_capability(detail));
    // The finding about the capability is kept without being charged against the record cap.
    EXPECT_EQ(scripted.host.records_charged(), 0u);
    EXPECT_TRUE(scripted.host.shutting_down());
    // The shutdown pair takes the place of "initialized", so the plug-in is never told that the
    // session is open.
    EXPECT_EQ(methods(scripted.sent), (std::vector<std::string>{"initialize 1", "shutdown 2", "exit"}));
}

TEST(HostSession, FailedCapabilityShutdownIsOnlyLogged) {
    quillmark::testing::TempDir root;
    auto manifest = fixture_manifest({{"reads_outside_project_root = false", "reads_outside_project_root = true"}});
    // There is no reply to id 2, so the shutdown runs into the end of the input. That transport
    // error must not replace the manifest error returned to the caller.
    auto scripted = scripted_host(manifest, root.path(), result_frame(1, initialize_result()));
    LogCapture log;
    auto done = scripted.host.initialize();
    ASSERT_FALSE(done.ok());
    EXPECT_NE(host_error_of(done.error()).get_if<manifest::ManifestError>(), nullptr);
    EXPECT_EQ(log.count("best-effort shutdown after capability-check failure hit an error error=transport: "), 1u)
        << log.lines();
}

TEST(HostSession, ShutdownErrorResponseSendsNoExit) {
    quillmark::testing::TempDir root;
    auto scripted = scripted_host(fixture_manifest(), root.path(),
                                  result_frame(1, initialize_result()) + error_frame(2, -32001, "not now"));
    ASSERT_TRUE(scripted.host.initialize().ok());
    auto done = scripted.host.shutdown();
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(host_error_of(done.error()).message(), "protocol error: code=-32001, message=not now");
    // "exit" is sent only once the shutdown has been answered with success; here the plug-in's
    // error goes back to the caller instead.
    EXPECT_EQ(methods(scripted.sent), (std::vector<std::string>{"initialize 1", "initialized", "shutdown 2"}));
}

TEST(HostSession, RecordCapCountsEveryChargeAndRefusesThe500001st) {
    quillmark::testing::TempDir root;
    // No handshake takes place, and the empty input makes each shutdown attempted by the cap fail
    // after its request was written.
    auto scripted = scripted_host(fixture_manifest(), root.path(), "");
    PluginHost& host = scripted.host;
    // The charge that reaches the cap exactly is still accepted; only the next one is refused.
    for (std::uint64_t i = 0; i < kRecordCap; ++i) ASSERT_TRUE(host.charge_record_cap().ok());
    EXPECT_EQ(host.records_charged(), 500000u);

    LogCapture log;
    // Recording a host finding charges the cap first. The charge fails, so this finding is dropped
    // and the cap finding stands in its place.
    auto refused = host.record_host_finding(records::finding_malformed_finding("dropped"));
    ASSERT_FALSE(refused.ok());
    const auto* cap = host_error_of(refused.error()).get_if<EntityCapExceeded>();
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(cap->would_reach, 500001u);
    EXPECT_EQ(cap->cap, 500000u);
    EXPECT_EQ(host_error_of(refused.error()).message(), "entity cap exceeded");
    // A refused charge leaves the counter at the cap; 500001 is only the value it would have
    // reached.
    EXPECT_EQ(host.records_charged(), 500000u);
    ASSERT_EQ(host.host_findings().size(), 1u);
    EXPECT_EQ(host.host_findings()[0], records::finding_entity_cap(500000, 500001));
    EXPECT_EQ(log.count("best-effort shutdown after entity-cap exceeded hit an error error="), 1u) << log.lines();
    EXPECT_EQ(methods(scripted.sent), std::vector<std::string>{"shutdown 1"});

    // Capped for good: every later charge raises the cap finding again and retries the shutdown.
    EXPECT_FALSE(host.charge_record_cap().ok());
    EXPECT_EQ(host.host_findings().size(), 2u);
    // Each retry is a new request with a fresh id, even though the earlier shutdown was never
    // answered.
    EXPECT_EQ(methods(scripted.sent), (std::vector<std::string>{"shutdown 1", "shutdown 2"}));
}

TEST(HostSession, CapInForceIsTheFixedCapOr200RecordsAFileWhicheverIsLarger) {
    // The cap is the larger of 500000 and 200 times the files. 2500 files give exactly 500000, and
    // 2501 give 500200. UINT64_MAX / 200 is the largest count whose product still fits; one file
    // more would overflow, so the result stops at UINT64_MAX.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
        {0, 500000}, {1, 500000}, {2500, 500000}, {2501, 500200}, {3000, 600000},
        {UINT64_MAX / 200, UINT64_MAX / 200 * 200}, {UINT64_MAX / 200 + 1, UINT64_MAX}};
    for (const auto& [files, cap] : cases) EXPECT_EQ(record_cap_for_files(files), cap) << files;
    // The second argument replaces the fixed cap: 20 files give 4000, so 5000 wins, while 30 files
    // give 6000 and win themselves.
    EXPECT_EQ(record_cap_for_files(20, 5000), 5000u);
    EXPECT_EQ(record_cap_for_files(30, 5000), 6000u);

    quillmark::testing::TempDir root;
    auto scripted = scripted_host(fixture_manifest(), root.path(), "");
    EXPECT_EQ(scripted.host.record_cap(), kRecordCap);
    // The cap in force follows the file count once it is given: 3000 * 200 = 600000.
    scripted.host.set_files_given(3000);
    EXPECT_EQ(scripted.host.record_cap(), 600000u);
}

} // namespace
} // namespace quillmark::plugin::host
