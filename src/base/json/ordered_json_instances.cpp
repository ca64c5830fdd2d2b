// The one copy of the members of `OrderedJson` that every other unit links against instead of
// compiling its own (json.h declares them extern).
#include "base/json/json.h"

template class nlohmann::basic_json<nlohmann::ordered_map>;
