// The one vocabulary of failures the HTTP read API sends: the closed code set, the compact
// {"error","code"} body, the mapping of index-store failures, the cause-chain text of the error
// log and the answer to a panic inside request handling.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "http/exchange/response.h"

namespace quillmark::http {

enum class HttpErrorCode {
    InvalidPath,
    PathOutsideProject,
    NotFound,
    BriefingBlocked,
    Unauthenticated,
    StorageError,
    BatchTooLarge,
    WriteDisabled,
    ProjectMismatch,
    Internal,
};

// "INVALID_PATH", ... as sent; the variant name ("InvalidPath", ...) as logged.
std::string_view wire_form(HttpErrorCode code);
std::string_view variant_name(HttpErrorCode code);

inline constexpr std::string_view kErrorsTarget = "quillmark::http_read::errors";

// {"error":message,"code":code} with the status and content-type application/json.
HttpResponse json_error_response(unsigned status, HttpErrorCode code, std::string_view message);

struct StorageErrorMapping {
    unsigned status;
    HttpErrorCode code;
    std::string_view message;
    bool logged;
};

// The answer an index-store failure maps to; an error that carries no StorageError maps as a
// failed lookup.
StorageErrorMapping storage_error_mapping(const base::Error& error);

// The mapped answer; failures that are not the client's fault are logged with their chain first.
HttpResponse storage_error_response(const base::Error& error);

// The error's text and at most eight of its causes joined by ": caused by: ", then
// "additional sources omitted" when deeper causes exist.
std::string error_chain(const base::Error& error);

// The text of a caught exception: what() of a std::exception, else "<non-string panic payload>".
std::string panic_text(std::exception_ptr panic);

// Logs the panic and answers 500 {"error":"internal panic","code":"INTERNAL"}.
HttpResponse handler_panic_response(std::exception_ptr panic);

void log_briefing_blocked_refusal(std::string_view path, std::string_view reason);

} // namespace quillmark::http
