// Reading through the run's read connection.
#include "analyze/post_commit/post_commit_connection.h"

namespace quillmark::analyze::post_commit {

base::Result<storage::Connection*> read_connection(RunReader* reader) {
    if (reader == nullptr) return base::Error("the run's read connection is not open");
    if (!reader->ok()) return reader->error();
    return &reader->value();
}

} // namespace quillmark::analyze::post_commit
