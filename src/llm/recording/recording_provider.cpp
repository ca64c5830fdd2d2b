// The fixture format of RecordingProvider and its lookup.
#include "llm/recording/recording_provider.h"

#include <array>

#include <fmt/format.h>

#include "base/json_record/json_record.h"
#include "config/paths/text_file.h"

namespace quillmark::llm {
namespace {

namespace jr = base::json_record;
using jr::Kind;

// Describes the fixture format as tables, reads fixtures against them and answers requests from
// the result. The request and response shapes nest inside the recording shape, which jr::read
// checks before parse_recordings copies members into structs. load_recordings puts file reading in
// front of that, and RecordingProvider::lookup then searches the recordings it was constructed
// with. A member added to the format needs both a table entry and a copying line.
constexpr std::array<jr::Field, 5> kRequestFields = {{
    {"purpose", Kind::Variant, false, nullptr, kPurposeNames},
    {"model_id", Kind::String},
    {"prompt_id", Kind::String},
    {"prompt", Kind::String},
    {"max_output_tokens", Kind::U32},
}};
// The shape refers to the field table rather than holding the fields itself, so the table has to
// be declared first and have static storage.
constexpr jr::Shape kRequestShape{"struct LlmRequest", kRequestFields};

constexpr std::array<jr::Field, 7> kResponseFields = {{
    {"model_id", Kind::String},
    {"output_json", Kind::String},
    {"input_tokens", Kind::U32},
    {"cached_input_tokens", Kind::U32, true},
    {"output_tokens", Kind::U32},
    {"total_tokens", Kind::U32},
    {"cost_usd", Kind::Number},
}};
constexpr jr::Shape kResponseShape{"struct LlmResponse", kResponseFields};

// Each entry points at the shape of its nested object, which is how one read checks the request
// and the response along with the recording around them.
constexpr std::array<jr::Field, 2> kRecordingFields = {{
    {"request", Kind::Record, false, &kRequestShape},
    {"response", Kind::Record, false, &kResponseShape},
}};
constexpr jr::Shape kRecordingShape{"struct Recording", kRecordingFields};

} // namespace

base::Result<std::vector<Recording>> parse_recordings(std::string_view text) {
    // Returns early with the reader's error, so one bad entry refuses the whole fixture. The loop
    // below relies on this check: it takes members by name and type without testing them again.
    base::Json list = QM_TRY(jr::read(text, kRecordingShape, true));
    std::vector<Recording> recordings;
    recordings.reserve(list.size());
    for (const auto& item : list) {
        const auto& rq = item["request"];
        const auto& rs = item["response"];
        Recording r;
        // The reader has already refused any other spelling.
        r.request.purpose = purpose_from_name(rq["purpose"].get<std::string>()).value_or(LlmPurpose::InferredEdges);
        r.request.model_id = rq["model_id"].get<std::string>();
        r.request.prompt_id = rq["prompt_id"].get<std::string>();
        r.request.prompt = rq["prompt"].get<std::string>();
        // Counts go through u32_member, while strings and the cost are taken straight from the
        // JSON value.
        r.request.max_output_tokens = jr::u32_member(rq, "max_output_tokens");
        r.response.model_id = rs["model_id"].get<std::string>();
        r.response.output_json = rs["output_json"].get<std::string>();
        r.response.input_tokens = jr::u32_member(rs, "input_tokens");
        r.response.cached_input_tokens = jr::u32_member(rs, "cached_input_tokens");
        r.response.output_tokens = jr::u32_member(rs, "output_tokens");
        r.response.total_tokens = jr::u32_member(rs, "total_tokens");
        r.response.cost_usd = rs["cost_usd"].get<double>();
        recordings.push_back(std::move(r));
    }
    return recordings;
}

base::Result<std::vector<Recording>> load_recordings(const std::filesystem::path& path) {
    // Reading and parsing get separate context messages, both with the path, so that a failure
    // shows which step went wrong and for which file.
    std::string text =
        QM_TRY_CTX(config::read_utf8_file(path), fmt::format("read RecordingProvider fixture {}", path.string()));
    return QM_TRY_CTX(parse_recordings(text), fmt::format("parse RecordingProvider fixture {}", path.string()));
}

// Scans in fixture order and returns the first equal request, so a later duplicate with another
// response is never reached. The stop token is ignored because nothing here waits.
base::Result<LlmResponse> RecordingProvider::lookup(const LlmRequest& request, std::stop_token) const {
    for (const auto& recording : m_recordings)
        if (recording.request == request) return recording.response;
    // A request that differs only in its prompt text, purpose or token limit ends here too,
    // although the error names just the prompt id and the model.
    return llm_error(LlmError::MissingRecording{request.prompt_id, request.model_id});
}

} // namespace quillmark::llm
