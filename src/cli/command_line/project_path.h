// The `path` of a record that works on an existing project: the one given, else the enclosing
// project of the working directory.
#pragma once

#include <filesystem>

#include "cli/args/record_reader.h"

namespace quillmark::cli {

void read_project_path(args::RecordReader& reader, std::filesystem::path& field);

// Every record with the project path and the optional configuration file and nothing else.
template <class Record>
base::Result<Record> path_and_config_from(const args::Matches& matches) {
    Record r;
    args::RecordReader reader(matches);
    read_project_path(reader, r.path);
    reader.read(r.config, "config");
    return reader.finish(std::move(r));
}

} // namespace quillmark::cli
