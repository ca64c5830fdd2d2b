// A .env file, with an environment that knows one variable so both look-up paths run.
#include "cli/entry/dotenv.h"
#include "fuzz_input.h"

using namespace quillmark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto environment = [](const std::string& name) -> std::optional<std::string> {
        if (name == "HOME") return std::string("/home/fuzz");
        return std::nullopt;
    };
    (void)cli::parse_dotenv(fuzz::as_text(data, size), environment);
    return 0;
}
