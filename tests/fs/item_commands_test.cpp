// New folder, rename, duplicate and the trash, called through the command table as the page calls them.
#include "app/command_groups.hpp"
#include "fs/items.hpp"
#include "platform/posix.hpp"
#include "platform/trash.hpp"

#include "../app/test_shell.hpp"
#include "fixture.hpp"
#include "item_env.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace qv {
namespace {

using test::TempDir;
namespace json = boost::json;
using namespace std::string_literals;

constexpr const char* kLocalOnly = "That operation is local-only for now";

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

bool exists_no_follow(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

json::array list(const std::vector<std::string>& paths) {
    json::array out;
    for (const auto& p : paths)
        out.emplace_back(json::string(p));
    return out;
}

struct Items : ::testing::Test {
    test::Harness h;
    TempDir dir;
    Items() { register_item_commands(h.table); }

    // The failure text, or "" for success.
    std::string call(const std::string& name, json::object args) {
        auto outcome = h.call(name, std::move(args));
        EXPECT_TRUE(outcome.answer) << name;
        if (!outcome.answer)
            return "<no answer>";
        if (outcome.answer->kind == Answer::Kind::Failure)
            return outcome.answer->text;
        EXPECT_EQ(outcome.answer->text, "null") << name;
        return "";
    }
};

// Every path-taking command refuses the same inputs before touching anything.
TEST_F(Items, GuardTableForEveryCommand) {
    test::write_file(dir / "keep.txt", "keep");
    const std::string nul = dir / "keep.txt\0/x"s;
    struct Case {
        std::string path;
        std::string duplicate_text; // also the text of delete_to_trash
    };
    const Case cases[] = {
        {"qv://conn/folder", kLocalOnly},    {"/", "/ is a whole drive"},
        {"", " is a whole drive"},           {"drives://", "drives:// is a whole drive"},
        {"/proc", "/proc is a whole drive"}, {nul, nul + ": Invalid argument (os error 22)"},
    };
    for (const auto& c : cases) {
        // The good path comes first: a refusal must still leave it untouched.
        for (const char* command : {"duplicate_paths", "delete_to_trash"})
            EXPECT_EQ(call(command, {{"paths", list({dir / "keep.txt", c.path})}}), c.duplicate_text)
                << command << " " << c.path;
    }
    EXPECT_EQ(read_file(dir / "keep.txt"), "keep");
    EXPECT_FALSE(exists_no_follow(dir / "keep (2).txt"));

    // A remote path anywhere refuses before any whole drive is looked at.
    for (const char* command : {"duplicate_paths", "delete_to_trash"})
        EXPECT_EQ(call(command, {{"paths", list({"/", "qv://c/x"})}}), kLocalOnly) << command;

    EXPECT_EQ(call("make_dir", {{"parent", "qv://c/x"}, {"name", "n"}}), kLocalOnly);
    EXPECT_EQ(call("rename_path", {{"path", "qv://c/x"}, {"newName", "n"}}), kLocalOnly);
}

TEST_F(Items, MakeDir) {
    test::write_file(dir / "file", "x");
    struct Case {
        std::string parent, name, expected;
    };
    const Case cases[] = {
        {dir.path(), "a/b", "Invalid folder name"},
        {dir.path(), "a\\b", "Invalid folder name"},
        {dir.path(), "", "Invalid folder name"},
        {dir.path(), "file", "file already exists"},
        {dir / "missing", "new", "No such file or directory (os error 2)"},
        {dir.path(), "x\0y"s, "Invalid argument (os error 22)"},
        {dir.path(), " spaced. ", ""}, // nothing is trimmed or checked beyond the separators
        {dir.path(), "made", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call("make_dir", {{"parent", c.parent}, {"name", c.name}}), c.expected) << c.name;
    EXPECT_TRUE(std::filesystem::is_directory(dir / "made"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / " spaced. "));
    EXPECT_FALSE(exists_no_follow(dir / "x")); // the name was not cut at its NUL
    EXPECT_EQ(call("make_dir", {{"parent", dir.path()}, {"name", "made"}}), "made already exists");
}

TEST_F(Items, RenamePath) {
    test::write_file(dir / "a.txt", "a");
    test::write_file(dir / "b.txt", "b");
    test::make_dir(dir / "folder");
    test::make_link(dir / "nowhere", dir / "dangling");
    struct Case {
        std::string path, new_name, expected;
    };
    const Case cases[] = {
        {dir / "a.txt", "x/y", "Invalid name"},
        {dir / "a.txt", "", "Invalid name"},
        {"/", "x", "Cannot rename root"},
        {"", "x", "Cannot rename root"},
        {dir / "a.txt", "a.txt", "a.txt already exists"},
        {dir / "a.txt", "b.txt", "b.txt already exists"},
        {dir / "a.txt", "folder", "folder already exists"},
        // A dangling link is found by the rename itself, which never replaces.
        {dir / "a.txt", "dangling", "dangling already exists"},
        {dir / "missing", "new", "No such file or directory (os error 2)"},
        {dir / "a.txt", "c.txt", ""},
        {dir / "folder/", "renamed", ""}, // a trailing separator names the folder itself
    };
    for (const auto& c : cases)
        EXPECT_EQ(call("rename_path", {{"path", c.path}, {"newName", c.new_name}}), c.expected)
            << c.path << " -> " << c.new_name;
    EXPECT_EQ(read_file(dir / "c.txt"), "a");
    EXPECT_EQ(read_file(dir / "b.txt"), "b");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "renamed"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling"));
}

// The check before the rename can be overtaken; the rename itself must still refuse.
TEST_F(Items, RenameNeverReplacesWhatAppearsMeanwhile) {
    test::write_file(dir / "a", "a");
    test::write_file(dir / "b", "b");
    test::make_dir(dir / "d");
    test::write_file(dir / "d/inside", "kept");
    for (const char* target : {"b", "d"}) {
        auto renamed = posix::rename_noreplace(dir / "a", dir / target);
        ASSERT_FALSE(renamed) << target;
        EXPECT_EQ(renamed.error().os_code(), EEXIST);
    }
    EXPECT_EQ(read_file(dir / "a"), "a");
    EXPECT_EQ(read_file(dir / "b"), "b");
    EXPECT_EQ(read_file(dir / "d/inside"), "kept");
}

TEST_F(Items, DuplicatePaths) {
    test::write_file(dir / "a.txt", "alpha");
    test::write_file(dir / "a (2).txt", "existing");
    test::write_file(dir / "README", "readme");
    test::write_file(dir / ".profile", "profile");
    test::make_dir(dir / "Photos");
    test::make_dir(dir / "Photos/2024");
    test::write_file(dir / "Photos/2024/p.jpg", "jpeg");
    test::write_file(dir / "target.txt", "target");
    test::make_link(dir / "target.txt", dir / "Photos/link.txt");

    EXPECT_EQ(call("duplicate_paths",
                   {{"paths", list({dir / "a.txt", dir / "README", dir / ".profile", dir / "Photos"})}}),
              "");
    EXPECT_EQ(read_file(dir / "a (3).txt"), "alpha");
    EXPECT_EQ(read_file(dir / "a (2).txt"), "existing");
    EXPECT_EQ(read_file(dir / "README (2)"), "readme");
    EXPECT_EQ(read_file(dir / ".profile (2)"), "profile");
    EXPECT_EQ(read_file(dir / "Photos (2)/2024/p.jpg"), "jpeg");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "Photos (2)/link.txt"));
    EXPECT_EQ(read_file(dir / "Photos (2)/link.txt"), "target");

    // Again: the next free names, the earlier copies untouched.
    EXPECT_EQ(call("duplicate_paths", {{"paths", list({dir / "a.txt"})}}), "");
    EXPECT_EQ(read_file(dir / "a (4).txt"), "alpha");
}

TEST_F(Items, DuplicateStopsAtFirstFailureAndRemovesWhatItMade) {
    test::write_file(dir / "one", "1");
    test::make_dir(dir / "tree");
    test::write_file(dir / "tree/a", "a");
    test::make_fifo(dir / "tree/pipe");
    test::write_file(dir / "three", "3");
    std::string text = call("duplicate_paths", {{"paths", list({dir / "one", dir / "tree", dir / "three"})}});
    // The pipe is refused, never read (that would wait forever).
    EXPECT_EQ(text, dir / "tree/pipe is a special file (a pipe, socket or device) and is not copied");
    EXPECT_EQ(read_file(dir / "one (2)"), "1");
    // The failed folder copy leaves nothing behind, under its name or a temporary one.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"one", "one (2)", "tree", "three"}));
}

// What the trash holds: the item under Trash/files and its record under Trash/info.
std::string trash_files() {
    return test::item_env().data_home + "/Trash/files";
}
std::string trash_info() {
    return test::item_env().data_home + "/Trash/info";
}

TEST_F(Items, TrashMovesItemsAndWritesTheirInfo) {
    test::write_file(dir / "doc.txt", "doc");
    test::make_dir(dir / "folder");
    test::write_file(dir / "folder/inner", "inner");
    test::write_file(dir / "target", "target");
    test::make_link(dir / "target", dir / "link");
    std::string text = call("delete_to_trash", {{"paths", list({dir / "doc.txt", dir / "folder/", dir / "link"})}});
    ASSERT_EQ(text, "");

    for (const char* name : {"doc.txt", "folder", "link"})
        EXPECT_FALSE(exists_no_follow(dir / name)) << name;
    EXPECT_EQ(read_file(trash_files() + "/doc.txt"), "doc");
    EXPECT_EQ(read_file(trash_files() + "/folder/inner"), "inner");
    // The link went to the trash as a link; what it points to stayed.
    EXPECT_TRUE(std::filesystem::is_symlink(trash_files() + "/link"));
    EXPECT_EQ(read_file(dir / "target"), "target");
    std::string info = read_file(trash_info() + "/doc.txt.trashinfo");
    EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
    EXPECT_NE(info.find("Path=" + dir / "doc.txt"), std::string::npos);
    EXPECT_NE(info.find("DeletionDate="), std::string::npos);
}

TEST_F(Items, TrashWithOneBadPathMovesNothing) {
    test::write_file(dir / "first", "1");
    test::write_file(dir / "last", "2");
    struct Case {
        std::string bad, reason;
    };
    const Case cases[] = {
        {dir / "missing", "No such file or directory (os error 2)"},
        {dir / "nofolder/x", "No such file or directory (os error 2)"},
        {dir / "first/x", "Not a directory (os error 20)"},
        {dir / "..", "Invalid argument (os error 22)"},
    };
    for (const auto& c : cases) {
        std::string text = call("delete_to_trash", {{"paths", list({dir / "first", c.bad, dir / "last"})}});
        EXPECT_EQ(text, "Couldn't move " + c.bad + " to the Recycle Bin: " + c.reason);
        EXPECT_EQ(read_file(dir / "first"), "1") << c.bad;
        EXPECT_EQ(read_file(dir / "last"), "2") << c.bad;
    }
}

// A trash that cannot be made is a failure; the item is never deleted instead.
TEST_F(Items, TrashFailureNeverDeletes) {
    const std::string trash = test::item_env().data_home + "/Trash";
    const std::string aside = test::item_env().data_home + "/Trash.aside";
    std::error_code ignored;
    std::filesystem::rename(trash, aside, ignored);
    test::write_file(trash, "not a folder");
    test::write_file(dir / "precious", "precious");

    std::string text = call("delete_to_trash", {{"paths", list({dir / "precious"})}});

    std::filesystem::remove(trash);
    std::filesystem::rename(aside, trash, ignored);
    EXPECT_TRUE(text.starts_with("Couldn't move " + dir / "precious" + " to the Recycle Bin: ")) << text;
    EXPECT_EQ(read_file(dir / "precious"), "precious");
}

} // namespace
} // namespace qv
