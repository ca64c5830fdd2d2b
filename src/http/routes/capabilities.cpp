// The capabilities document: fixed values and the instance id, in declaration order.
#include "http/routes/capabilities.h"

#include "base/json/json.h"

namespace quillmark::http {

// Builds the capabilities document as compact JSON and serves it from the server state. The
// instance id is the one value that varies, so the text can be made ahead and reused.
std::string capabilities_body(const base::Uuid& instance_id) {
    base::OrderedJson body = base::OrderedJson::object();
    body["registry_backend"] = true;
    body["file_registry"] = true;
    body["api_version"] = 1;
    body["instance_id"] = instance_id.to_string();
    body["linkages"] = base::OrderedJson{{"http", true}};
    base::OrderedJson sei = base::OrderedJson::object();
    sei["supported"] = true;
    sei["version"] = 1;
    body["sei"] = std::move(sei);
    body["taint_store"] = base::OrderedJson{{"read_by_sei", true}};
    return base::dump_compact(body);
}

// The state is const, so each answer gets its own copy of the stored text.
HttpResponse capabilities(const HttpReadState& state) { return json_response(state.capabilities_body); }

} // namespace quillmark::http
