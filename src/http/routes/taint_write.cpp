// POST /api/tarnwick/taint-facts. Names and SEIs are resolved in one blocking step; then each
// fact goes to the writer through submit(), whose reply resumes the request, so no worker
// thread ever waits on the writer. Facts stored before a failure stay stored.
#include "http/routes/taint_write.h"

#include <memory>
#include <unordered_map>

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/json/json.h"
#include "base/log/log.h"
#include "base/time/time.h"
#include "http/exchange/error_model.h"
#include "http/exchange/reader_step.h"
#include "http/exchange/request_records.h"
#include "http/routes/taint_reads.h"
#include "storage/sei/sei_reads.h"
#include "storage/tarnwick_taint/entity_id_candidates.h"
#include "storage/tarnwick_taint/taint_facts.h"
#include "storage/writer/cmd/writer_commands.h"

namespace quillmark::http {
namespace {

namespace taint = storage::tarnwick_taint;

// Turns a batch of taint facts into rows for the writer. The handler checks that a writer is
// configured, that the body parses, that the project matches and that the batch is small enough
// before it does any resolving. It then builds a Resolution whose ids run parallel to the
// request's facts and walks both by index. Each write is awaited before the next one starts, and a
// refusal or failed write leaves the loop with an error answer.
constexpr std::size_t kMaxFacts = 2000;
constexpr std::string_view kTaintTarget = "quillmark::http_read::tarnwick";

// An empty id marks a name that did not resolve to a single entity. Two facts naming the same
// function keep their own slots in ids but share one entry in seis.
struct Resolution {
    std::vector<std::optional<std::string>> ids; // per fact: the one entity its name denotes
    std::unordered_map<std::string, std::string> seis; // entity id -> alive SEI
};

// Keeps an absent field apart from one sent empty: the first gives nullopt, the second an optional
// holding an empty text.
std::optional<std::string> field_text(const FieldValue& field) {
    return field.present ? std::optional<std::string>(field.text) : std::nullopt;
}

// Hands `fact` to the writer and resumes on the request's executor with the writer's reply.
boost::asio::awaitable<base::Result<void>> upsert(storage::writer::WriterSender sender, taint::TaintFactUpsert fact) {
    // The lambda may hold sender and fact by reference because both are parameters of this
    // coroutine, whose frame lives on while it is suspended.
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(base::Result<void>)>(
        [&sender, &fact](auto handler) {
            using Handler = decltype(handler);
            // The awaitable's handler is move-only, so a shared Waiter lets the reply callback and
            // the posted lambda carry it by copying a pointer.
            struct Waiter {
                Handler handler;
                boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>> work;
            };
            // Counts as outstanding work, so the io_context keeps running while the fact is with
            // the writer.
            auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
            auto waiter = std::make_shared<Waiter>(Waiter{std::move(handler), std::move(work)});
            sender.submit(storage::writer::cmd::UpsertTaintFacts{std::move(fact)}, [waiter](base::Result<void> result) {
                auto executor = waiter->work.get_executor();
                // Posting makes the request resume on its own executor instead of inside the
                // writer's callback.
                boost::asio::post(executor, [waiter, result = std::move(result)]() mutable {
                    std::move(waiter->handler)(std::move(result));
                    waiter->work.reset();
                });
            });
        },
        boost::asio::use_awaitable);
}

// Two writer-channel errors get their own answers; the rest is logged with its error chain while
// the client sees only a fixed text.
HttpResponse write_failure(const base::Error& error) {
    const auto* storage = storage::find_storage_error(error);
    if (storage != nullptr && storage->is<storage::StorageError::WriterGone>())
        return json_error_response(503, HttpErrorCode::StorageError, "taint-fact writer is unavailable");
    if (storage != nullptr && storage->is<storage::StorageError::WriterNoResponse>())
        return json_error_response(500, HttpErrorCode::Internal, "taint-fact writer dropped the response channel");
    base::log::error(kTaintTarget, "HTTP /api/tarnwick/taint-facts write failed", {{"error_chain", error_chain(error)}});
    return json_error_response(500, HttpErrorCode::Internal, "taint-fact write failed");
}

} // namespace

boost::asio::awaitable<HttpResponse> write_taint_facts(RequestContext& request) {
    const HttpReadState& state = request.state();
    if (!state.taint_writer)
        co_return json_error_response(403, HttpErrorCode::WriteDisabled,
                                      "taint-fact write API is disabled (set serve.http.tarnwick_taint_write: true)");
    auto read = co_await read_request_record(request, kWriteTaintFactsRequest);
    if (const auto* refused = std::get_if<BodyRejection>(&read))
        co_return json_error_response(400, HttpErrorCode::InvalidPath, refused->text);
    const RecordValue& record = std::get<RecordValue>(read);
    if (auto refusal = check_project_guard(state, record.fields[0].text)) co_return *refusal;
    const std::vector<RecordValue>& facts = record.fields[2].records;
    if (facts.size() > kMaxFacts)
        co_return json_error_response(413, HttpErrorCode::BatchTooLarge, "too many facts in one request");
    std::vector<std::string> names;
    names.reserve(facts.size());
    for (const RecordValue& fact : facts) names.push_back(fact.fields[0].text);
    auto resolution = co_await on_reader(request, [&](storage::Connection& conn) -> base::Result<Resolution> {
        Resolution out;
        std::vector<std::string> ids;
        // Each outcome adds one entry to out.ids, resolved or not, which keeps that list aligned
        // with names; the local ids holds just the resolved ones for the SEI lookup.
        for (auto& resolved : QM_TRY(taint::function_id_candidates(conn, names))) {
            const auto* one = std::get_if<taint::Resolved>(&resolved.outcome);
            out.ids.push_back(one != nullptr ? std::optional<std::string>(one->id) : std::nullopt);
            if (one != nullptr) ids.push_back(one->id);
        }
        out.seis = QM_TRY(storage::sei::alive_seis_for_locators(conn, ids));
        return out;
    });
    if (!resolution.ok()) co_return storage_error_response(resolution.error());
    const std::string written_at = base::format_instant_text(std::chrono::system_clock::now());
    const std::optional<std::string> request_scan = field_text(record.fields[1]);
    std::uint64_t written = 0;
    std::vector<std::string> unresolved;
    for (std::size_t i = 0; i < facts.size(); ++i) {
        const auto& fields = facts[i].fields;
        // A list shorter than the batch leaves the remaining facts unresolved instead of being
        // read past its end.
        const std::optional<std::string>& id = i < resolution->ids.size() ? resolution->ids[i] : std::nullopt;
        if (!id) {
            unresolved.push_back(fields[0].text);
            continue;
        }
        auto server_sei = resolution->seis.find(*id);
        std::optional<std::string> sei = field_text(fields[4]);
        // A caller's SEI is refused only when the entity has an alive one that differs. With none
        // alive, the caller's value is stored as sent.
        if (sei && server_sei != resolution->seis.end() && *sei != server_sei->second)
            co_return json_error_response(400, HttpErrorCode::InvalidPath,
                                          "caller-supplied sei conflicts with server-resolved locator identity");
        if (!sei && server_sei != resolution->seis.end()) sei = server_sei->second;
        // A scan value on the fact itself overrides the request-wide one, which fills in only when
        // the fact has none.
        taint::TaintFactUpsert row{*id, fields[1].text, written_at,
                                   fields[2].present ? field_text(fields[2]) : request_scan, field_text(fields[3]), sei};
        auto stored = co_await upsert(*state.taint_writer, std::move(row));
        if (!stored.ok()) co_return write_failure(stored.error());
        ++written;
    }
    // Reached only when no write failed, so written plus the unresolved names equals the batch
    // size: three facts with one ambiguous name give written 2 and one name listed.
    base::OrderedJson body = base::OrderedJson::object();
    body["written"] = written;
    body["unresolved_qualnames"] = unresolved;
    co_return json_response(base::dump_compact(body));
}

} // namespace quillmark::http
