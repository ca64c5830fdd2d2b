// `quillmark guidance` against a real index: what each subcommand prints, stores and refuses.
#include <cstdlib>
#include <regex>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "base/process/process.h"

#include "support/fake_http_server.h"
#include "support/project_index.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace quillmark::testing {
namespace {

// GoogleTest builds a new fixture object for each test, so each one starts from its own index and
// no sheets carry over.
struct Guidance : ::testing::Test {
    ProjectIndex index;

    ProgramRun run(std::vector<std::string> args, ProgramOptions options = {}) {
        return index.run("guidance", std::move(args), options);
    }

    // An executable shell script in the test directory, for use as an editor.
    std::string script(const std::string& name, const std::string& body) {
        // The path goes into an editor command that is split at spaces, as EditThroughTheEditor
        // shows, so the directory and the name must hold none.
        const auto file = index.dir / name;
        write_file(file, "#!/bin/sh\n" + body + "\n");
        ::chmod(file.c_str(), 0755);
        return file.string();
    }

    // VISUAL comes before EDITOR, so one set on the developer's machine has to be unset or it
    // would win. TMPDIR points into the test directory, where a test can look for the files the
    // program puts there.
    ProgramOptions with_editor(const std::string& editor) {
        ProgramOptions options;
        options.env = {{"EDITOR", editor}, {"VISUAL", std::nullopt}, {"TMPDIR", index.dir.path().string()}};
        return options;
    }
};

// For errors followed by a list of causes whose text the test does not fix. Without a newline,
// find gives npos and the whole text comes back.
std::string first_error_line(const ProgramRun& run) {
    return run.err.substr(0, run.err.find('\n'));
}

TEST_F(Guidance, CreateListShow) {
    // With no --name, the id is made from the match rule: tag:auth gives tag-auth.
    auto created = run({"create", "--scope-level", "module", "--match", "tag:auth", "--content", "Use the helper",
                        "--pinned"});
    EXPECT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(created.out, "Created guidance sheet core:guidance:tag-auth\n");
    EXPECT_EQ(created.err, "");

    auto listed = run({"list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "core:guidance:tag-auth  (module, 1 rule(s)) [pinned]\n");

    // The time differs in each run, so it is read from the store, checked for its shape, and then
    // put into the expected output below.
    const auto authored = index.query_text(
        "SELECT json_extract(properties, '$.authored_at') FROM entities WHERE id = 'core:guidance:tag-auth'");
    EXPECT_TRUE(std::regex_match(authored, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << authored;
    auto shown = run({"show", "core:guidance:tag-auth"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    // Compared as a whole, so this also fixes the label padding, the two-space indent of the
    // content, and that a sheet without an expiry prints no line for it.
    EXPECT_EQ(shown.out, "id:          core:guidance:tag-auth\n"
                         "scope_level: module\n"
                         "provenance:  manual\n"
                         "pinned:      true\n"
                         "authored_at: " + authored + "\n"
                         "match_rules:\n"
                         "  - {\"type\":\"tag\",\"value\":\"auth\"}\n"
                         "content:\n"
                         "  Use the helper\n");
    EXPECT_EQ(index.query_text("SELECT short_name FROM entities WHERE id = 'core:guidance:tag-auth'"), "tag-auth");
}

TEST_F(Guidance, CreateRefusals) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Rules are checked in the order given: in the third case "path:" is reported and the later
    // "Path:src" is not reached. Rule types and scope levels are case-sensitive. The expiry "5" is
    // read as a Julian day number: day 0 is noon on -4713-11-24, so five days later is
    // -4713-11-29T12:00. The last case fails because the index is empty and no entity can resolve.
    const std::vector<Case> cases = {
        {{"--scope-level", "Module", "--content", "x"},
         "Error: --scope-level 'Module' is not valid (expected one of: project, subsystem, package, module, class, "
         "function)"},
        {{"--scope-level", "module", "--match", "nocolon", "--content", "x"},
         "Error: --match 'nocolon': expected '<type>:<value>' (e.g. path:src/**)"},
        {{"--scope-level", "module", "--match", "tag:a", "--match", "path:", "--match", "Path:src", "--content", "x"},
         "Error: --match 'path:': empty value after 'path:'"},
        {{"--scope-level", "module", "--match", "Path:src", "--content", "x"},
         "Error: --match 'Path:src': unknown rule type 'Path' (expected one of: path, tag, kind, subsystem, entity)"},
        {{"--scope-level", "module", "--match", ":x", "--content", "x"},
         "Error: --match ':x': unknown rule type '' (expected one of: path, tag, kind, subsystem, entity)"},
        {{"--scope-level", "module", "--content", "   "},
         "Error: guidance content is empty; pass --content or provide text in the editor"},
        {{"--scope-level", "module", "--content", "x", "--expires", "tomorrow"},
         "Error: --expires 'tomorrow' is not a valid date/time; use an ISO-8601 instant (e.g. 2026-12-31T23:59:59Z) "
         "or a date (e.g. 2026-12-31, taken as start-of-day UTC)"},
        {{"--scope-level", "module", "--content", "x", "--expires", "5"},
         "Error: --expires '5' falls at -4713-11-29T12:00:00.000Z, outside the years 0000 to 9999; use an ISO-8601 "
         "instant (e.g. 2026-12-31T23:59:59Z) or a date (e.g. 2026-12-31, taken as start-of-day UTC)"},
        {{"--scope-level", "module", "--content", "x", "--match", "entity:py:function:gone"},
         "Error: unresolved_input: --match entity:py:function:gone does not resolve to a live entity in this "
         "project's graph. cause: the id is an unknown/orphaned/superseded SEI or a stale locator, so the read "
         "path's exact-match rule would never fire and the guidance would enter off the identity spine. fix: pass "
         "the entity's current locator or a live SEI (see `quillmark entity find` / `entity_resolve`); run "
         "`quillmark analyze` first if the graph is empty."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"create"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto result = run(args);
        EXPECT_EQ(result.status, 1) << c.error;
        // A refusal goes to standard error alone, so a caller that reads the output sees nothing.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(first_error_line(result), c.error);
    }
    // Counted once after the loop: a row left behind by any of the refused calls would show here.
    EXPECT_EQ(index.query_int("SELECT count(*) FROM entities"), 0);
}

TEST_F(Guidance, CreateNamesAndRepeats) {
    // With neither a name nor a rule to build on, the id falls back to the fixed name "guidance".
    EXPECT_EQ(run({"create", "--scope-level", "class", "--content", "x"}).out,
              "Created guidance sheet core:guidance:guidance\n");
    // The fallback name gets no number added, so the same command a second time meets the existing
    // sheet and is refused rather than overwriting it.
    auto again = run({"create", "--scope-level", "class", "--content", "x"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "Error: write guidance sheet\n\nCaused by:\n    invalid query: guidance sheet "
                         "'core:guidance:guidance' already exists; use edit to modify it\n");
    EXPECT_EQ(run({"create", "--scope-level", "class", "--content", "x", "--name", "release.notes"}).out,
              "Created guidance sheet core:guidance:release.notes\n");
    // The id keeps the dot, but the short name ends before it, so release.notes becomes release.
    EXPECT_EQ(index.query_text("SELECT short_name FROM entities WHERE id = 'core:guidance:release.notes'"), "release");
    // Each run of spaces or slashes becomes a single hyphen, and the letters keep their case.
    EXPECT_EQ(run({"create", "--scope-level", "class", "--content", "x", "--name", "A  B//C"}).out,
              "Created guidance sheet core:guidance:A-B-C\n");
    // No character of this name can be kept, so a generated one takes its place. Its digits are
    // not fixed, hence the pattern.
    auto starred = run({"create", "--scope-level", "class", "--content", "x", "--name", "***"});
    EXPECT_TRUE(std::regex_match(starred.out, std::regex("Created guidance sheet core:guidance:sheet-[0-9]+\n")))
        << starred.out;
}

TEST_F(Guidance, CreateStoresWhatItWasGiven) {
    index.add_entity("py:function:app.login", "function");
    // The binding is alive and ties the identifier to the locator of the entity above. Without it
    // the entity rule in the next command would not resolve.
    index.exec("INSERT INTO sei_bindings (sei, current_locator, status, born_run_id, updated_run_id, updated_at) "
               "VALUES ('quillmark:eid:0123456789abcdef0123456789abcdef', 'py:function:app.login', 'alive', 'r', "
               "'r', 'u')");
    auto created = run({"create", "--scope-level", "function", "--match",
                        "entity:quillmark:eid:0123456789abcdef0123456789abcdef", "--match", "path:src/**", "--expires",
                        "2026-12-31T23:59:59+02:00", "--content", "  spaced  "});
    EXPECT_EQ(created.status, 0) << created.err;
    // Checks that the properties are stored as JSON text. json_extract in the checks below would
    // also accept SQLite's binary JSON in builds that have it, so it could not tell the two apart.
    EXPECT_EQ(index.query_text("SELECT properties FROM entities WHERE kind = 'guidance'").substr(0, 1), "{");
    // The entity rule was given by its identifier but is stored with the current locator. The
    // rules keep the order of the command line, and each type has its own key for the value: id
    // here, pattern for a path.
    EXPECT_EQ(index.query_text("SELECT json_extract(properties, '$.match_rules') FROM entities WHERE kind = "
                               "'guidance'"),
              R"([{"id":"py:function:app.login","type":"entity"},{"pattern":"src/**","type":"path"}])");
    // 23:59:59 at +02:00 is two hours earlier in UTC, so 21:59:59.
    EXPECT_EQ(index.query_text("SELECT json_extract(properties, '$.expires') FROM entities WHERE kind = 'guidance'"),
              "2026-12-31T21:59:59.000Z");
    // Blanks count only when deciding whether content is empty; accepted content is stored
    // untrimmed.
    EXPECT_EQ(index.query_text("SELECT json_extract(properties, '$.content') FROM entities WHERE kind = 'guidance'"),
              "  spaced  ");
}

TEST_F(Guidance, ContentFromStandardInput) {
    ProgramOptions options;
    // Mixes both kinds of line end with an empty line. In the output below the carriage return is
    // gone and the empty line shows as the bare two-space indent.
    options.stdin_text = "line one\r\nline two\n\nend\n";
    auto created = run({"create", "--scope-level", "module", "--name", "piped"}, options);
    EXPECT_EQ(created.status, 0) << created.err;
    auto shown = run({"show", "core:guidance:piped"});
    EXPECT_NE(shown.out.find("content:\n  line one\n  line two\n  \n  end\n"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find("expires:"), std::string::npos);
    EXPECT_NE(shown.out.find("pinned:      false\n"), std::string::npos);

    // With no --content and no input given, the result is the same refusal as for blank content.
    auto empty = run({"create", "--scope-level", "module", "--name", "empty"});
    EXPECT_EQ(first_error_line(empty), "Error: guidance content is empty; pass --content or provide text in the editor");
}

TEST_F(Guidance, CreateInvalidatesTheSummariesItGuides) {
    index.add_entity("f", "function");
    index.add_entity("g", "function");
    // Only f carries the tag. Of the three summaries added below, the two of f are guided by the
    // new sheet and the one of g is not.
    index.exec("INSERT INTO entity_tags (entity_id, plugin_id, tag) VALUES ('f', 'test', 'auth')");
    index.add_summary("f", "a");
    index.add_summary("f", "b");
    index.add_summary("g");
    auto created = run({"create", "--scope-level", "module", "--match", "tag:auth", "--content", "x"});
    EXPECT_EQ(created.out, "Created guidance sheet core:guidance:tag-auth\nInvalidated 2 cached summaries\n");
    // The summary that remains is the one of g, so creating a sheet does not clear the whole
    // cache.
    EXPECT_EQ(index.query_int("SELECT count(*) FROM summary_cache"), 1);
    // A new summary for f, so that the delete has something to drop: removing a sheet changes the
    // guidance of f just as adding one did. One row also brings out the singular wording.
    index.add_summary("f");
    auto deleted = run({"delete", "core:guidance:tag-auth"});
    EXPECT_EQ(deleted.out, "Deleted guidance sheet core:guidance:tag-auth\nInvalidated 1 cached summary\n");
    auto again = run({"delete", "core:guidance:tag-auth"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "Error: guidance sheet core:guidance:tag-auth not found\n");
}

TEST_F(Guidance, EditThroughTheEditor) {
    ASSERT_EQ(run({"create", "--scope-level", "module", "--name", "e", "--content", "old"}).status, 0);
    // Adds a property that the edit command does not set, to see below that an edit replaces the
    // content and keeps the rest.
    index.exec("UPDATE entities SET properties = json_set(properties, '$.reviewed_at', 'r') WHERE kind = 'guidance'");

    // The program true exits with 0 and leaves the file as it was, which has to be reported as no
    // change and not as an update.
    auto unchanged = run({"edit", "core:guidance:e"}, with_editor("true"));
    EXPECT_EQ(unchanged.status, 0) << unchanged.err;
    EXPECT_EQ(unchanged.out, "No changes to guidance sheet core:guidance:e\n");

    // Writes its first argument into the file named by its second, so the stored content shows how
    // the command line was put together: flags first, the file last.
    const auto writer = script("write.sh", "printf 'flag=%s\\n' \"$1\" > \"$2\"");
    // The doubled and trailing spaces are deliberate. If they made empty arguments, "$1" or "$2"
    // would not be the flag and the file.
    auto edited = run({"edit", "core:guidance:e"}, with_editor(writer + "  --wait "));
    EXPECT_EQ(edited.status, 0) << edited.err;
    EXPECT_EQ(edited.out, "Updated guidance sheet core:guidance:e\n");
    EXPECT_EQ(index.query_text("SELECT json_extract(properties, '$.content') FROM entities"), "flag=--wait\n");
    // The two values are joined into one text: "r" from the update above and "manual" from the
    // creation.
    EXPECT_EQ(index.query_text("SELECT json_extract(properties, '$.reviewed_at') || json_extract(properties, "
                               "'$.provenance') FROM entities"),
              "rmanual");

    // An editor that succeeds but leaves only blanks: the edit is given up instead of storing an
    // empty sheet.
    const auto blank = script("blank.sh", "printf '  \\n' > \"$1\"");
    auto blanked = run({"edit", "core:guidance:e"}, with_editor(blank));
    EXPECT_EQ(blanked.err, "Error: guidance content is empty after edit; aborting (sheet unchanged)\n");

    // The program false exits with 1, which aborts the edit whatever the file holds.
    auto failing = run({"edit", "core:guidance:e"}, with_editor("false"));
    EXPECT_EQ(failing.err, "Error: editor 'false' exited with a non-zero status\n");
    const auto left = index.dir.path() / "quillmark-guidance-";
    bool temp_left = false;
    // Looks by prefix for a temporary file that outlived the edits above. It shows that at least
    // one remains, not which run left it.
    for (const auto& entry : std::filesystem::directory_iterator(index.dir.path()))
        temp_left = temp_left || entry.path().filename().string().starts_with("quillmark-guidance-");
    EXPECT_TRUE(temp_left);
}

// Standard input on a terminal: the editor opens on an empty file. `script` gives the program
// a terminal of its own.
TEST_F(Guidance, CreateOnATerminalOpensTheEditor) {
    // The terminal comes from an outside program, so the test is skipped where that is not
    // installed.
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
    // Exits with 3 if the file it is given already has content, so a start from anything but an
    // empty file fails the run. Otherwise it writes the text that is checked at the end.
    const auto editor = script("type.sh", "[ -s \"$1\" ] && exit 3; printf 'typed\\n' > \"$1\"");
    // Does not use the fixture's run, since the program must see a terminal on its standard input
    // for this path.
    base::ProcessSpec spec("script");
    // -q drops the start and end messages, -e passes on the exit status of the command, without
    // which the status check below would mean little, and -c names the command. It is one string
    // handed to a shell, so the paths in it must hold no spaces. The recording goes to /dev/null.
    spec.arg("-qec")
        .arg(std::string(QUILLMARK_BINARY) + " guidance create --scope-level class --name tty --path " +
             index.project.string())
        .arg("/dev/null");
    spec.set_env("EDITOR", editor).set_env("TMPDIR", index.dir.path().string()).remove_env("VISUAL");
    auto captured = base::run_capture(spec, "");
    // Stops here on failure, because the lines below read the captured result.
    ASSERT_TRUE(captured.ok()) << captured.error().joined();
    EXPECT_EQ(captured->status.code(), 0) << captured->stdout_bytes;
    EXPECT_EQ(index.query_text("SELECT json_extract(properties, '$.content') FROM entities"), "typed\n");
}

TEST_F(Guidance, EditorVariables) {
    // The sheet has to exist, so that the first three edits below fail over the editor and not
    // over a missing sheet.
    ASSERT_EQ(run({"create", "--scope-level", "module", "--name", "e", "--content", "old"}).status, 0);
    // An empty VISUAL counts as set: it wins over the working EDITOR and gives an error, with no
    // fallback to the second variable.
    ProgramOptions empty_visual;
    empty_visual.env = {{"VISUAL", ""}, {"EDITOR", "true"}, {"TMPDIR", index.dir.path().string()}};
    EXPECT_EQ(run({"edit", "core:guidance:e"}, empty_visual).err, "Error: $EDITOR/$VISUAL is empty\n");
    ProgramOptions none;
    none.env = {{"VISUAL", std::nullopt}, {"EDITOR", std::nullopt}};
    EXPECT_EQ(run({"edit", "core:guidance:e"}, none).err,
              "Error: neither $VISUAL nor $EDITOR is set; set one or pass --content\n");
    // The editor is set but cannot be started. Only the first line is compared, because the cause
    // printed after it is left open here.
    auto missing = run({"edit", "core:guidance:e"}, with_editor("no-such-editor-anywhere"));
    EXPECT_EQ(first_error_line(missing), "Error: launch editor 'no-such-editor-anywhere'");
    EXPECT_EQ(run({"edit", "core:guidance:nope"}, with_editor("true")).err,
              "Error: guidance sheet core:guidance:nope not found\n");
}

TEST_F(Guidance, ListFilters) {
    // An empty result names the filters that were in force, and two filters are joined with "and".
    EXPECT_EQ(run({"list"}).out, "(no guidance sheets)\n");
    EXPECT_EQ(run({"list", "--expired", "--stale", "--days", "30"}).out,
              "(no guidance sheets are expired and are stale (> 30 days))\n");
    EXPECT_EQ(run({"list", "--for-entity", "x"}).out, "(no guidance sheets match x)\n");

    // The entity has an absolute path while the rule below is relative to the project, so the
    // match for f works only if the project directory is taken off first.
    index.add_entity("f", "function", (index.project / "src/a.py").string());
    ASSERT_EQ(run({"create", "--scope-level", "project", "--name", "old", "--content", "x", "--expires",
                   "2020-01-01", "--match", "path:src/*.py"})
                  .status,
              0);
    // This sheet has no expiry, no rules and a fresh date, so none of the three filters may list
    // it.
    ASSERT_EQ(run({"create", "--scope-level", "function", "--name", "new", "--content", "x"}).status, 0);
    // create stamps the current time, so the date is set back by hand to make one sheet stale.
    index.exec("UPDATE entities SET properties = json_set(properties, '$.authored_at', '2020-01-01T00:00:00.000Z') "
               "WHERE id = 'core:guidance:old'");
    EXPECT_EQ(run({"list", "--expired"}).out, "core:guidance:old  (project, 1 rule(s))\n");
    EXPECT_EQ(run({"list", "--stale"}).out, "core:guidance:old  (project, 1 rule(s))\n");
    EXPECT_EQ(run({"list", "--for-entity", "f"}).out, "core:guidance:old  (project, 1 rule(s))\n");
    // The largest 32-bit unsigned number of days, more than eleven million years. The cutoff has
    // to cope with it, and no sheet is that old.
    EXPECT_EQ(run({"list", "--stale", "--days", "4294967295"}).out,
              "(no guidance sheets are stale (> 4294967295 days))\n");
    // Without --stale the number of days filters nothing. The project sheet stands before the
    // function sheet, so the order is not that of the ids, where new would precede old.
    EXPECT_EQ(run({"list", "--days", "5"}).out,
              "core:guidance:old  (project, 1 rule(s))\ncore:guidance:new  (function, 0 rule(s))\n");
}

TEST_F(Guidance, MissingIndex) {
    TempDir elsewhere;
    // Calls the program directly, because the fixture's run works on the fixture's own index.
    auto result = run_quillmark({"guidance", "list", "--path", elsewhere.path().string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: Quillmark database not found at " + elsewhere.path().string() +
                              "/.kest/quillmark/quillmark.db; run `quillmark analyze` first\n");
    // Listing must not create a store as a side effect of looking for one.
    EXPECT_FALSE(std::filesystem::exists(elsewhere.path() / ".kest"));
}

// A project directory whose relative name looks like a URI is still a plain file name.
TEST(GuidanceUriNames, ProjectNamedLikeAUri) {
    // SQLite can take a name that starts with "file:" as a URI, and mode=memory would then open a
    // database in memory that is gone when the program ends.
    ProjectIndex index("file:q?mode=memory");
    ProgramOptions options;
    // The project is passed by its relative name, so the program has to start in the directory
    // that holds it. An absolute path would not begin with "file:" and would test nothing.
    options.cwd = index.dir.path();
    auto created = run_quillmark({"guidance", "create", "--path", "file:q?mode=memory", "--scope-level", "module",
                                  "--content", "x"},
                                 options);
    EXPECT_EQ(created.status, 0) << created.err;
    // Read through the test's own index, so the row must have reached the file on disk.
    EXPECT_EQ(index.query_int("SELECT count(*) FROM entities WHERE kind = 'guidance'"), 1);
}

// A tracker whose observation obs-1 holds a proposal for entity `e1` named "auth-rule".
FakeHttpServer::Handler observations_of(std::string detail) {
    // Captures the detail by value, since the handler outlives this call. It ignores the request
    // and gives the same single observation each time, with has_more false so that the listing
    // ends there.
    return [detail](const RecordedRequest&) {
        base::Json items = base::Json::array(
            {base::Json{{"observation_id", "obs-1"}, {"summary", "Quillmark guidance proposal for e1"}, {"detail", detail}}});
        return CannedReply{.status = 200, .body = base::dump_compact(base::Json{{"items", items}, {"has_more", false}})};
    };
}

// The proposal itself is one line of JSON between the BEGIN and END markers, with prose in front.
// The two raw strings join without a newline, so the JSON stays on that one line.
constexpr const char* kProposal =
    "Quillmark guidance proposal. Promote with `quillmark guidance promote` after review.\n\n"
    "BEGIN_QUILLMARK_GUIDANCE_PROPOSAL_V1\n"
    R"({"entity_id":"core:module:a","content":"Use the helper","scope_level":"module",)"
    R"("match_rules":[{"type":"entity","id":"core:module:a"}],"name":"auth-rule","pinned":true})"
    "\nEND_QUILLMARK_GUIDANCE_PROPOSAL_V1\n";

TEST_F(Guidance, PromoteStoresTheSheetAndDropsGuidedSummaries) {
    // The server has to run before the configuration is written, because its address goes into
    // base_url.
    FakeHttpServer tracker(observations_of(kProposal));
    ASSERT_TRUE(tracker.ok());
    write_file(index.project / "quillmark.yaml",
               "integrations:\n  brindlet:\n    enabled: true\n    base_url: " + tracker.base_url() + "\n");
    // The proposal's rule names this entity, so it must exist, and its cached summary is the one
    // the promotion has to drop.
    index.add_entity("core:module:a", "module");
    index.add_summary("core:module:a");
    ProgramOptions options;
    // A tracker MCP server that cannot start: the dismissal fails, the promotion stands.
    options.env = {{"QUILLMARK_BRINDLET_MCP_COMMAND", "/bin/false"}};
    auto result = run({"promote", "obs-1"}, options);
    // The status is 0 even though the dismissal fails: the sheet is stored by then, and the output
    // reports the rest as a notice.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Promoted observation obs-1 to core:guidance:auth-rule\n"
                          "Invalidated 1 cached summary\n"
                          "Brindlet observation obs-1 was promoted locally but could not be dismissed\n");
    // Sheets made with create have the provenance "manual"; a promoted one is marked differently.
    EXPECT_EQ(index.query_text("SELECT json_extract(properties, '$.provenance') FROM entities "
                               "WHERE id = 'core:guidance:auth-rule'"),
              "brindlet_promotion");
    EXPECT_EQ(index.query_int("SELECT count(*) FROM summary_cache"), 0);
}

TEST_F(Guidance, PromoteRefusals) {
    // Runs before quillmark.yaml is written, so the integration counts as disabled and the tracker
    // is not needed yet.
    auto disabled = run({"promote", "obs-1"});
    EXPECT_EQ(disabled.status, 1);
    EXPECT_EQ(disabled.err, "Error: Brindlet integration is disabled in quillmark.yaml\n");

    FakeHttpServer tracker(observations_of("just a note"));
    ASSERT_TRUE(tracker.ok());
    write_file(index.project / "quillmark.yaml",
               "integrations:\n  brindlet:\n    enabled: true\n    base_url: " + tracker.base_url() + "\n");
    // The tracker answers but lists only obs-1, which makes this a missing observation and not a
    // failed connection.
    auto missing = run({"promote", "obs-2"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Error: Brindlet observation obs-2 not found\n");
    // The observation exists, but its detail has no proposal markers. The summary does speak of a
    // proposal, so the summary alone is not enough.
    auto not_proposal = run({"promote", "obs-1"});
    EXPECT_EQ(not_proposal.status, 1);
    EXPECT_EQ(first_error_line(not_proposal), "Error: Brindlet observation obs-1 is not a Quillmark guidance proposal");
    // None of the three refusals may leave a sheet behind.
    EXPECT_EQ(index.query_int("SELECT count(*) FROM entities WHERE kind = 'guidance'"), 0);
}

} // namespace
} // namespace quillmark::testing
