// The unchanged files a definition that arrived may be resolved from: by the word its source is
// called by, through the classes below a special method's class, and through star imports.
#include <gtest/gtest.h>

#include "analyze/plugins/incremental_skip.h"
#include "analyze/support/plugin_run_support.h"

namespace quillmark::analyze::plugins {
namespace {

namespace fs = std::filesystem;
namespace cmd = storage::writer::cmd;

cmd::InsertEdge edge(const std::string& kind, const std::string& from, const std::string& to) {
    cmd::InsertEdge c;
    c.edge.kind = kind;
    c.edge.from_id = from;
    c.edge.to_id = to;
    c.edge.source_byte_start = 0;
    c.edge.source_byte_end = 1;
    return c;
}

TEST(IncrementalArrivals, UnchangedFilesThatNameWhatArrived) {
    testing::Project project;
    testing::IndexWithWriter index;
    // Sub inherits from codec.Decoder, and Leaf from Sub; star.py star-imports the module of
    // codec/decoder.py.
    const std::string decoder_path = project.put("codec/decoder.py", "class Decoder:\n    pass\n").string();
    const std::string star_path = project.put("star.py", "from codec.decoder import *\n").string();
    index.ok(cmd::BeginRun{"r1", "2026-01-01T00:00:00.000Z", "{}", std::nullopt});
    for (const auto& [id, path] : std::vector<std::pair<std::string, std::string>>{
             {"py:module:codec.decoder", decoder_path}, {"py:class:codec.decoder.Decoder", decoder_path},
             {"py:module:star", star_path}, {"core:file:star.py", star_path}, {"py:class:sub.Sub", ""}, {"py:class:leaf.Leaf", ""}}) {
        auto entity = quillmark::testing::entity_command(id, "2026-01-01T00:00:00.000Z");
        if (!path.empty()) entity.entity.source_file_path = path;
        index.ok(std::move(entity));
    }
    index.ok(edge("inherits_from", "py:class:sub.Sub", "py:class:codec.decoder.Decoder"));
    index.ok(edge("inherits_from", "py:class:leaf.Leaf", "py:class:sub.Sub"));
    auto star = edge("imports", "py:module:star", "py:module:codec.decoder");
    star.edge.properties = R"({"imported_name":"*"})";
    star.edge.source_file_id = "core:file:star.py";
    index.ok(std::move(star));
    index.ok(cmd::CommitRun{"r1", storage::writer::RunStatus::Completed, "2026-01-01T00:01:00.000Z", "{}"});

    std::map<std::string, fs::path> unchanged;
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"calls.py", "from codec import decoder\n\nx = decoder.JSONDecoder()\n"},
             {"mentions_in_a_word.py", "MyJSONDecoderFactory = 1\n"},
             {"leaf_user.py", "from leaf import Leaf\n\nLeaf()\n"},
             {"dunder_only.py", "def __init__(self):\n    pass\n"},
             {"py_word.py", "# a py file\n"},
             {"unrelated.py", "print(1)\n"}}) {
        const fs::path walked = project.put(name, text);
        unchanged.emplace(walked.string(), walked);
    }
    unchanged.emplace(star_path, fs::path(star_path));
    const fs::path root = project.root;

    struct Case {
        const char* name;
        std::vector<std::string> arrived;
        std::set<std::string> arrived_in;
        std::set<std::string> named; // file names
    };
    const std::vector<Case> cases = {
        {"a class, by its last name as a whole word", {"py:class:codec.decoder.JSONDecoder"}, {}, {"calls.py"}},
        {"a module, by its last name", {"py:module:codec.decoder"}, {}, {"calls.py", "star.py"}},
        // What Leaf inherits, and the tags its methods get from their ancestry, change with
        // Decoder's bases; leaf_user.py names only Leaf.
        {"a class, by its name and those of the classes below it", {"py:class:codec.decoder.Decoder"}, {},
         {"leaf_user.py"}},
        // `Leaf()` runs the __init__ it inherits; no file spells __init__ for it.
        {"a special method, by its class and the classes below it", {"py:method:codec.decoder.Decoder.__init__"},
         {}, {"leaf_user.py"}},
        {"a file entity names nothing", {"core:file:codec/decoder.py"}, {}, {}},
        {"what gained a name is held by its star importers too", {"py:function:codec.decoder.fresh"},
         {decoder_path}, {"star.py"}},
        {"nothing arrived", {}, {decoder_path}, {}},
    };
    for (const Case& c : cases) {
        const std::set<std::string> found = files_naming_arrivals(index.run_reader(), root, unchanged, c.arrived,
                                                                  c.arrived_in);
        std::set<std::string> named;
        for (const std::string& path : found) named.insert(fs::path(path).filename().string());
        EXPECT_EQ(named, c.named) << c.name;
    }

    // Without the index every unchanged file goes again.
    storage::Result<storage::Connection> gone = base::Error("no index");
    EXPECT_EQ(files_naming_arrivals(gone, root, unchanged, {"py:class:x.Y"}, {}).size(), unchanged.size());
}

} // namespace
} // namespace quillmark::analyze::plugins
