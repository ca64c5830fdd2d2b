// Error answers of the HTTP read API and the events of its error path.
#include "http/exchange/error_model.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/json/json.h"
#include "base/log/log.h"
#include "storage/sqlite/errors.h"

namespace quillmark::http {
namespace {

// Builds the JSON answers for failed requests and writes the log events that go with some of them.
// A storage failure is first mapped to a status, code, client message and log flag; the response
// step then logs the cause chain if the flag is set and sends only the mapped message. A panic
// takes a shorter path with one fixed answer. Both end in json_error_response, which takes the
// wire code from the table below.
struct CodeNames {
    std::string_view wire;
    std::string_view variant;
};

// Indexed by the numeric value of HttpErrorCode, so the rows must keep the enum's declaration
// order: NotFound is 2 and reads the third row. A code added or moved there needs the same change
// here.
constexpr CodeNames kCodeNames[] = {
    {"INVALID_PATH", "InvalidPath"},       {"PATH_OUTSIDE_PROJECT", "PathOutsideProject"},
    {"NOT_FOUND", "NotFound"},             {"BRIEFING_BLOCKED", "BriefingBlocked"},
    {"UNAUTHENTICATED", "Unauthenticated"}, {"STORAGE_ERROR", "StorageError"},
    {"BATCH_TOO_LARGE", "BatchTooLarge"},  {"WRITE_DISABLED", "WriteDisabled"},
    {"PROJECT_MISMATCH", "ProjectMismatch"}, {"INTERNAL", "Internal"},
};

// The error's own text plus eight causes.
constexpr std::size_t kMaxChainEntries = 9;

} // namespace

std::string_view wire_form(HttpErrorCode code) { return kCodeNames[static_cast<int>(code)].wire; }
std::string_view variant_name(HttpErrorCode code) { return kCodeNames[static_cast<int>(code)].variant; }

HttpResponse json_error_response(unsigned status, HttpErrorCode code, std::string_view message) {
    base::OrderedJson body = base::OrderedJson::object();
    body["error"] = std::string(message);
    body["code"] = std::string(wire_form(code));
    return json_response(base::dump_compact(body), status);
}

StorageErrorMapping storage_error_mapping(const base::Error& error) {
    using S = storage::StorageError;
    using C = HttpErrorCode;
    const S* storage = error.find<S>();
    // An error that carries no StorageError still gets an answer, and is logged.
    if (storage == nullptr) return {500, C::StorageError, "file lookup failed", true};
    // Only a pool failure answers 503; the other server-side cases answer 500.
    if (storage->is<S::Pool>()) return {503, C::StorageError, "file lookup storage is unavailable", true};
    if (storage->is<S::PoolInteract>() || storage->is<S::WriterGone>() || storage->is<S::WriterProtocol>() ||
        storage->is<S::WriterNoResponse>())
        return {500, C::Internal, "internal file lookup failure", true};
    if (storage->is<S::ForeignDatabase>() || storage->is<S::FutureUserVersion>() || storage->is<S::UnmigratedIndex>())
        return {500, C::StorageError, "file lookup storage rejected database header", true};
    // The two cases answered with 400 come from the client's input, so they are not logged.
    if (storage->is<S::InvalidQuery>()) return {400, C::InvalidPath, "path query parameter is invalid", false};
    if (storage->is<S::Corruption>()) return {500, C::StorageError, "stored data failed an integrity check", true};
    if (storage->is<S::InvalidSourcePath>()) return {400, C::PathOutsideProject, "path is outside project root", false};
    return {500, C::StorageError, "file lookup failed", true};
}

HttpResponse storage_error_response(const base::Error& error) {
    StorageErrorMapping mapping = storage_error_mapping(error);
    if (mapping.logged) {
        const auto* storage = error.find<storage::StorageError>();
        // The chain goes to the log only; the client gets the mapping's fixed message.
        base::log::error(kErrorsTarget, "HTTP read API storage error",
                         {{"code", storage != nullptr ? std::string(storage->variant_name()) : "Sqlite"},
                          {"status", std::to_string(mapping.status)},
                          {"error_chain", error_chain(error)}});
    }
    return json_error_response(mapping.status, mapping.code, mapping.message);
}

std::string error_chain(const base::Error& error) {
    std::vector<std::string> entries = error.chain();
    bool omitted = entries.size() > kMaxChainEntries;
    // With 12 entries the first 9 stay and the note becomes the tenth; with exactly 9 nothing is
    // added.
    if (omitted) {
        entries.resize(kMaxChainEntries);
        entries.emplace_back("additional sources omitted");
    }
    return fmt::format("{}", fmt::join(entries, ": caused by: "));
}

std::string panic_text(std::exception_ptr panic) {
    try {
        // A null pointer is not rethrown and falls through to the placeholder text, as does a
        // thrown type that no handler below names.
        if (panic) std::rethrow_exception(panic);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (const char* text) {
        return text;
    } catch (const std::string& text) {
        return text;
    } catch (...) {
    }
    return "<non-string panic payload>";
}

HttpResponse handler_panic_response(std::exception_ptr panic) {
    base::log::error(kErrorsTarget, "HTTP read API handler panicked", {{"panic", panic_text(panic)}});
    return json_error_response(500, HttpErrorCode::Internal, "internal panic");
}

void log_briefing_blocked_refusal(std::string_view path, std::string_view reason) {
    base::log::warn(kErrorsTarget, "HTTP /api/v1/files refusing to expose briefing-blocked entity",
                    {{"path", std::string(path)}, {"reason", std::string(reason)}});
}

} // namespace quillmark::http
