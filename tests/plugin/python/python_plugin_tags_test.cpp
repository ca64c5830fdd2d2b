// The Python plug-in's category tags over a small project with the shapes that fooled them:
// data models through project base classes, test_* methods of production classes, project
// deprecation warnings issued deep in a body, and names a package re-exports.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "plugin/support/python_plugin_session.h"
#include "test_paths.h"

namespace quillmark::plugin {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

const fs::path kTagsFixture = fs::path(QUILLMARK_FIXTURES_DIR) / "python_tags";

TEST(PythonPluginTags, EachTagNamesExactlyTheEntitiesItMeans) {
    const fs::path root = fs::canonical(kTagsFixture);
    const PythonRun run = run_python_plugin(root, python_sources(root));
    ASSERT_EQ(run.exit_status, base::ExitStatus::exited(0));
    std::map<std::string, std::set<std::string>> tagged;
    for (const FileOutcome& file : run.files)
        for (const host::AcceptedEntity& accepted : file.output.entities)
            for (const std::string& tag : accepted.entity.tags) tagged[tag].insert(accepted.entity.id);

    const std::map<std::string, std::set<std::string>> expected = {
        {"data-model",
         {
             "python:class:shop.auth.AbstractBaseUser", // models.Model written out
             "python:class:shop.auth.AbstractUser",     // through a project base
             "python:class:shop.auth.Point",            // @dataclass
             "python:class:shop.users.User",            // two modules away
             "python:class:shop.users.Point3",          // below a dataclass
         }},
        {"test",
         {
             "python:module:tests.test_things",
             "python:function:tests.test_things.test_top",
             "python:class:tests.test_things.TestThing",
             "python:method:tests.test_things.TestThing.test_method",
             "python:class:tests.test_things.UserTests",
             "python:method:tests.test_things.UserTests.test_user",
             "python:class:shop.testing.SimpleTestCase",
             "python:method:shop.testing.SimpleTestCase.test_plain",
             "python:class:shop.testing.TransactionTestCase",
             "python:class:shop.testing.LiveCase",
             "python:method:shop.testing.LiveCase.test_live",
         }},
        {"deprecated",
         {
             "python:function:shop.api.deep",             // after three statements, inside an if
             "python:function:shop.api.by_keyword",       // category=, a warning two bases down
             "python:function:shop.api.by_instance",      // a warning instance
             "python:function:shop.api.builtin_category", // DeprecationWarning itself
             "python:function:shop.api.marked",           // @deprecated
             "python:function:shop.api.outer.inner",      // the function that warns, not its host
             "python:method:shop.api.Legacy.method",
         }},
        {"exported-api",
         {
             "python:class:shop.admin.options.ModelAdmin", // from .options import ModelAdmin
             "python:class:shop.admin.sites.AdminSite",    // from .sites import *
             "python:class:shop.listed.Shown",             // __all__
         }},
    };
    for (const auto& [tag, ids] : expected) EXPECT_EQ(tagged[tag], ids) << tag;
}

} // namespace
} // namespace quillmark::plugin
