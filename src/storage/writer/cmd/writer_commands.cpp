// Names and texts of the writer's commands and run statuses.
#include "storage/writer/cmd/writer_commands.h"

namespace quillmark::storage::writer {

std::string_view run_status_text(RunStatus status) {
    switch (status) {
    case RunStatus::SkippedNoPlugins: return "skipped_no_plugins";
    case RunStatus::Completed: return "completed";
    case RunStatus::Failed: return "failed";
    }
    return "failed";
}

std::string_view command_name(const WriterCmd& c) {
    return std::visit([](const auto& command) { return std::decay_t<decltype(command)>::kName; }, c);
}

} // namespace quillmark::storage::writer
