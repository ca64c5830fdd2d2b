// The one copy of the members of `Json` that every other unit links against instead of
// compiling its own (json.h declares them extern). Kept apart from the ordered type's, so the
// two heavy units build side by side.
#include "base/json/json.h"

template class nlohmann::basic_json<>;
