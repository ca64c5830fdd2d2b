// The error body, the storage mapping, the cause chain and the panic answer.
#include "http/exchange/error_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log/log.h"
#include "storage/sqlite/errors.h"

namespace quillmark::http {
namespace {

using storage::StorageError;
using ::testing::HasSubstr;

// Checks how a failure becomes an HTTP answer and a log entry, from the joined text of an error
// chain to the body a client receives. nested() supplies the chain input: each context() call
// wraps the error built so far, so the highest number is outermost and n sources give n + 1
// entries. The storage and panic tests point the log at a local string, run the code under test,
// then pass a null target before they read the string, so that no capture outlasts its buffer.
base::Error nested(int sources) {
    base::Error error("source 0");
    for (int i = 1; i <= sources; ++i) error = std::move(error).context("source " + std::to_string(i));
    return error;
}

TEST(ErrorChain, CapsAtNineEntries) {
    EXPECT_EQ(error_chain(base::Error("alone")), "alone");
    // The error and eight sources: nine entries, no marker.
    std::string nine = error_chain(nested(8));
    EXPECT_EQ(nine, "source 8: caused by: source 7: caused by: source 6: caused by: source 5: caused by: source 4: "
                    "caused by: source 3: caused by: source 2: caused by: source 1: caused by: source 0");
    // Twelve sources make thirteen entries. The outermost nine, source 12 down to source 4, are
    // kept, and the four innermost ones, source 3 down to source 0, give way to a single marker.
    std::string twelve = error_chain(nested(12));
    EXPECT_EQ(twelve, "source 12: caused by: source 11: caused by: source 10: caused by: source 9: caused by: "
                      "source 8: caused by: source 7: caused by: source 6: caused by: source 5: caused by: "
                      "source 4: caused by: additional sources omitted");
}

TEST(StorageMapping, Table) {
    struct Case {
        StorageError error;
        unsigned status;
        std::string body;
        bool logged;
    };
    // The two 400 rows are the caller's mistakes and must leave the log empty, while the 500 and
    // 503 rows must be logged. Details held by a variant, such as "gone" or "q", do not appear in
    // the expected bodies.
    const Case cases[] = {
        {StorageError::Pool{"gone"}, 503, R"({"error":"file lookup storage is unavailable","code":"STORAGE_ERROR"})", true},
        {StorageError::PoolInteract{"x"}, 500, R"({"error":"internal file lookup failure","code":"INTERNAL"})", true},
        {StorageError::WriterGone{}, 500, R"({"error":"internal file lookup failure","code":"INTERNAL"})", true},
        {StorageError::UnmigratedIndex{}, 500,
         R"({"error":"file lookup storage rejected database header","code":"STORAGE_ERROR"})", true},
        {StorageError::InvalidQuery{"q"}, 400, R"({"error":"path query parameter is invalid","code":"INVALID_PATH"})", false},
        {StorageError::Corruption{"c"}, 500, R"({"error":"stored data failed an integrity check","code":"STORAGE_ERROR"})", true},
        {StorageError::InvalidSourcePath{"p"}, 400,
         R"({"error":"path is outside project root","code":"PATH_OUTSIDE_PROJECT"})", false},
        {StorageError::Io{5}, 500, R"({"error":"file lookup failed","code":"STORAGE_ERROR"})", true},
    };
    for (const auto& c : cases) {
        // A fresh string for each case keeps an earlier entry from satisfying, or breaking, the
        // check on whether this case logged.
        std::string log;
        base::log::capture_for_tests(&log, base::log::Filter::info());
        // The added context puts the storage error one level down, so the mapping has to find the
        // variant beneath the outer text. It also supplies the start of the chain that the log is
        // searched for below.
        HttpResponse response = storage_error_response(storage::storage_error(c.error).context("look up file"));
        base::log::capture_for_tests(nullptr, base::log::Filter::info());
        EXPECT_EQ(response.status, c.status) << c.error.variant_name();
        EXPECT_EQ(response.body, c.body) << c.error.variant_name();
        EXPECT_EQ(response.content_type, "application/json");
        EXPECT_EQ(!log.empty(), c.logged) << c.error.variant_name() << log;
        if (c.logged) {
            EXPECT_THAT(log, HasSubstr("HTTP read API storage error"));
            EXPECT_THAT(log, HasSubstr(std::string(c.error.variant_name())));
            EXPECT_THAT(log, HasSubstr(std::to_string(c.status)));
            EXPECT_THAT(log, HasSubstr("look up file: caused by: "));
        }
    }
}

TEST(PanicResponse, TextOrPlaceholder) {
    std::string log;
    base::log::capture_for_tests(&log, base::log::Filter::info());
    HttpResponse formatted = handler_panic_response(std::make_exception_ptr(std::runtime_error("index 3 out of range")));
    // An int carries no what() text, so the log gets the placeholder. Both answers must still have
    // the same body, which keeps the exception text out of the response.
    HttpResponse opaque = handler_panic_response(std::make_exception_ptr(42));
    base::log::capture_for_tests(nullptr, base::log::Filter::info());
    for (const auto* response : {&formatted, &opaque}) {
        EXPECT_EQ(response->status, 500u);
        EXPECT_EQ(response->body, R"({"error":"internal panic","code":"INTERNAL"})");
    }
    EXPECT_THAT(log, HasSubstr("index 3 out of range"));
    EXPECT_THAT(log, HasSubstr("<non-string panic payload>"));
}

TEST(ErrorCodes, WireFormsAndVariantNames) {
    EXPECT_EQ(wire_form(HttpErrorCode::PathOutsideProject), "PATH_OUTSIDE_PROJECT");
    EXPECT_EQ(variant_name(HttpErrorCode::PathOutsideProject), "PathOutsideProject");
    EXPECT_EQ(wire_form(HttpErrorCode::Internal), "INTERNAL");
    // Quotes inside the message have to be escaped, or the body would stop being valid JSON.
    EXPECT_EQ(json_error_response(403, HttpErrorCode::WriteDisabled, "a \"quoted\" text").body,
              R"({"error":"a \"quoted\" text","code":"WRITE_DISABLED"})");
}

} // namespace
} // namespace quillmark::http
