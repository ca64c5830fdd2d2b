// The reply bound of the sibling-tool exchanges: a declared length over it is refused from the
// headers alone, and a body of no declared length is cut off once it passes it. The long
// deadline only guards against a hang; the refusal never waits for the body.
#include "federation/http/http_exchange.h"

#include <gtest/gtest.h>

#include "support/fake_http_server.h"

namespace quillmark::federation::http {
namespace {

using quillmark::testing::CannedReply;
using quillmark::testing::FakeHttpServer;
using quillmark::testing::RecordedRequest;
using Shape = CannedReply::Shape;

TEST(HttpExchange, AReplyOverTheBoundIsRefusedWithoutWaitingForItsBody) {
    const std::string at_bound(kMaxReplyBytes, 'a');
    const std::string over_bound(kMaxReplyBytes + 1, 'b');
    struct Case {
        const char* name;
        const std::string* body;
        Shape shape;
        bool refused;
    };
    // Truncated declares the whole length and sends only half: a client that read the body
    // would fail on the missing half, never on the bound.
    const Case cases[] = {
        {"declared over the bound, half sent", &over_bound, Shape::Truncated, true},
        {"no declared length, over the bound", &over_bound, Shape::Unsized, true},
        {"declared at the bound", &at_bound, Shape::Whole, false},
        {"no declared length, at the bound", &at_bound, Shape::Unsized, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server([&](const RecordedRequest&) {
            return CannedReply{200, *c.body, "application/json", c.shape};
        });
        auto reply = get_once(server.base_url() + "/x", std::chrono::minutes(5));
        if (c.refused) {
            ASSERT_FALSE(reply.ok());
            EXPECT_EQ(reply.error().message(), "reply body exceeds 33554432 bytes");
        } else {
            ASSERT_TRUE(reply.ok()) << reply.error().message();
            EXPECT_EQ(reply->body.size(), kMaxReplyBytes);
        }
    }
}

} // namespace
} // namespace quillmark::federation::http
