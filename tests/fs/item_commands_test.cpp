// New folder, rename, duplicate and the trash, called through the command table as the page calls them.
#include "app/command_groups.hpp"
#include "fs/items.hpp"
#include "platform/posix.hpp"
#include "platform/trash.hpp"
#include "base/paths.hpp"
#include "fs/fs.hpp"
#include "platform/opener.hpp"
#include "xfer/local_transfer.hpp"

#include "../app/test_shell.hpp"
#include "fixture.hpp"
#include "item_env.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace qv {
namespace {

using test::TempDir;
namespace json = boost::json;
using namespace std::string_literals;

constexpr const char* kLocalOnly = "That operation is local-only for now";

// A file that cannot be opened reads as "", the same as an empty one. The twin-name test uses this
// to show that a file was not made, so a check against "" cannot tell the two apart.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Uses lstat so that a dangling link counts as present; a check that followed links would report
// it as missing.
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

// Each test gets its own command table and temporary folder, but the trash lies under
// item_env().data_home, outside that folder, so its contents are not removed with the fixture.
struct Items : ::testing::Test {
    test::Harness h;
    TempDir dir;
    Items() { register_item_commands(h.table); }

    // The failure text, or "" for success.
    std::string call(const std::string& name, json::object args) {
        // A missing answer is recorded as a test failure and also returned as "<no answer>", which
        // no expected text matches, so it cannot pass for success. A successful command must
        // answer the JSON text "null".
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
    // The s suffix keeps the bytes after the NUL. Passed on as a C string the path would end at
    // "keep.txt", an existing file, so a command that missed the NUL would act on the wrong item
    // instead of refusing.
    const std::string nul = dir / "keep.txt\0/x"s;
    struct Case {
        std::string path;
        std::string duplicate_text; // also the text of delete_to_trash
    };
    // The refusal is the path followed by the reason, which is why the empty path gives a text
    // starting with a space.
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
    // Had the commands worked through the list one path at a time, keep.txt would by now be in the
    // trash or have a copy named "keep (2).txt". Its being unchanged shows that the whole list is
    // checked first.
    EXPECT_EQ(read_file(dir / "keep.txt"), "keep");
    EXPECT_FALSE(exists_no_follow(dir / "keep (2).txt"));

    // A remote path anywhere refuses before any whole drive is looked at.
    for (const char* command : {"duplicate_paths", "delete_to_trash"})
        EXPECT_EQ(call(command, {{"paths", list({"/", "qv://c/x"})}}), kLocalOnly) << command;

    // These two take a single path under their own argument names, so the remote check has to be
    // made for each of them separately.
    EXPECT_EQ(call("make_dir", {{"parent", "qv://c/x"}, {"name", "n"}}), kLocalOnly);
    EXPECT_EQ(call("rename_path", {{"path", "qv://c/x"}, {"newName", "n"}}), kLocalOnly);
}

TEST_F(Items, MakesAFolderOrSaysWhyNot) {
    test::write_file(dir / "file", "x");
    struct Case {
        std::string parent, name, expected;
    };
    // The first three rows fail on the name alone, and the next three come from the attempt to
    // create the folder. An existing file blocks a new folder just as an existing folder would.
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
    // Making the same folder a second time is an error, not a silent success, so a caller can tell
    // that it did not create it.
    EXPECT_EQ(call("make_dir", {{"parent", dir.path()}, {"name", "made"}}), "made already exists");
}

TEST_F(Items, RenamesInPlaceOrSaysWhyNot) {
    test::write_file(dir / "a.txt", "a");
    test::write_file(dir / "b.txt", "b");
    test::make_dir(dir / "folder");
    test::make_link(dir / "nowhere", dir / "dangling");
    struct Case {
        std::string path, new_name, expected;
    };
    // The rows run in order on the same files. a.txt must survive each refusal, because the row
    // that renames it to c.txt comes after them; a row needing a.txt has to go before that one.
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
    // b.txt was a target of a refused rename, so its old content proves that nothing was written
    // over it. The link is checked with is_symlink, since its target does not exist.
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
    // Calls the rename directly, without the command's own check in front. A plain rename would
    // silently replace the file "b", so EEXIST must come from the no-replace form, and for the
    // folder "d" as well.
    for (const char* target : {"b", "d"}) {
        auto renamed = posix::rename_noreplace(dir / "a", dir / target);
        ASSERT_FALSE(renamed) << target;
        EXPECT_EQ(renamed.error().os_code(), EEXIST);
    }
    EXPECT_EQ(read_file(dir / "a"), "a");
    EXPECT_EQ(read_file(dir / "b"), "b");
    EXPECT_EQ(read_file(dir / "d/inside"), "kept");
}

// The number goes before the last extension: with "a (2).txt" taken, a.txt becomes "a (3).txt".
// README has no extension and the leading dot of .profile does not start one, so both get " (2)"
// at the end.
TEST_F(Items, DuplicatesUnderTheNextFreeNumberedName) {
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
    // A link inside a copied folder is followed: the copy holds a regular file with the target's
    // content. The trash, by contrast, moves a link as a link.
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
    // The failing folder stands in the middle to show both sides: "one" is already copied and
    // "three" is not yet reached.
    std::string text = call("duplicate_paths", {{"paths", list({dir / "one", dir / "tree", dir / "three"})}});
    // The pipe is refused, never read (that would wait forever).
    EXPECT_EQ(text, dir / "tree/pipe is a special file (a pipe, socket or device) and is not copied");
    // Copies finished before the failure are kept; only the item that failed is cleaned up.
    EXPECT_EQ(read_file(dir / "one (2)"), "1");
    // The failed folder copy leaves nothing behind, under its name or a temporary one.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.insert(entry.path().filename());
    // The exact set also rules out "three (2)", so the command stopped instead of going on to the
    // next path.
    EXPECT_EQ(names, (std::set<std::string>{"one", "one (2)", "tree", "three"}));
}

// What the trash holds: the item under Trash/files and its record under Trash/info.
std::string trash_files() {
    // The item keeps its own name here, and its record in the info folder has the same name with
    // ".trashinfo" added. The tests pair the two by that rule.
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
    // The trailing slash on "folder/" must not change its name in the trash, where it is expected
    // as plain "folder".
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
    // The record must hold the full original path, since the item's name under files no longer
    // tells which folder it came from.
    EXPECT_NE(info.find("Path=" + dir / "doc.txt"), std::string::npos);
    EXPECT_NE(info.find("DeletionDate="), std::string::npos);
}

TEST_F(Items, TrashWithOneBadPathMovesNothing) {
    test::write_file(dir / "first", "1");
    test::write_file(dir / "last", "2");
    struct Case {
        std::string bad, reason;
    };
    // Each row breaks at a different point: the item is missing, its parent is missing, its parent
    // is a file, or the last part is ".." and names no item of its own.
    const Case cases[] = {
        {dir / "missing", "No such file or directory (os error 2)"},
        {dir / "nofolder/x", "No such file or directory (os error 2)"},
        {dir / "first/x", "Not a directory (os error 20)"},
        {dir / "..", "Invalid argument (os error 22)"},
    };
    for (const auto& c : cases) {
        // The bad path sits between two good ones. If items were moved while the list was being
        // checked, "first" would be gone before the failure was noticed.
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
    // The error is ignored because there may be no trash yet when this test runs first or alone. A
    // plain file then takes its place, so the folders below it cannot be made.
    std::filesystem::rename(trash, aside, ignored);
    test::write_file(trash, "not a folder");
    test::write_file(dir / "precious", "precious");

    std::string text = call("delete_to_trash", {{"paths", list({dir / "precious"})}});

    // The real trash is put back before the checks, so that later tests find it as it was. The
    // file has to go first, as a folder cannot be renamed onto a file.
    std::filesystem::remove(trash);
    std::filesystem::rename(aside, trash, ignored);
    // Only the start of the text is compared, because the reason at the end depends on which step
    // of making the trash fails.
    EXPECT_TRUE(text.starts_with("Couldn't move " + dir / "precious" + " to the Recycle Bin: ")) << text;
    EXPECT_EQ(read_file(dir / "precious"), "precious");
}

} // namespace
} // namespace qv

namespace qv {
namespace {

// Drops progress and keeps the end.
struct EndOnly final : xfer::TransferEvents {
    void progress(const xfer::TransferProgress&) override {}
    // Keeps a copy of the last end event, so one object can serve several runs, each overwriting
    // the result of the one before.
    void done(const xfer::TransferDone& event) override { end = event; }
    xfer::TransferDone end;
};

// Returns a set because a folder is read in no fixed order. Comparing whole sets also catches an
// extra file, such as a twin that was copied by mistake.
std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename());
    return names;
}

// "bad\xff.txt" beside a real "bad\uFFFD.txt": the path the listing gave for each addresses exactly
// that file in every command, never its twin.
TEST_F(Items, NamesThatAreNotUtf8NeverReachTheirTwin) {
    // The fixture registers only the item commands; the reading and permanent deletion used below
    // need this second group.
    register_fs_commands(h.table);
    // The byte 0xFF is not valid UTF-8. Shown with the usual replacement character, raw would look
    // exactly like real, and a command given that text could not tell which file was meant.
    const std::string raw = "bad\xff.txt", real = "bad\xEF\xBF\xBD.txt";
    struct Case {
        std::string file;  // the name's bytes
        std::string twin;  // the other one's bytes
        std::string shown; // the listing's text for it
    };
    // The listing shows the bad byte 0xFF as U+F7FF, keeping the byte's value in the character's
    // low eight bits, while a genuine U+FFFD stays as it is. The two rows then swap roles, so each
    // file is tried as the target.
    const Case cases[] = {{raw, real, "bad\uF7FF.txt"}, {real, raw, "bad\uFFFD.txt"}};
    // Rebuilds both files before each destructive step, as the one before has renamed, deleted or
    // moved something. The old folder must go first because make_dir fails on an existing one.
    auto fresh = [&] {
        std::filesystem::remove_all(dir.path() + "/d");
        test::make_dir(dir / "d");
        test::make_dir(dir / "d/out");
        test::write_file(dir / "d/" + raw, "raw");
        test::write_file(dir / "d/" + real, "real");
    };
    for (const auto& c : cases) {
        const std::string content = c.file == raw ? "raw" : "real";
        fresh();
        auto listing = fs::list_dir(dir / "d");
        ASSERT_TRUE(listing);
        std::set<std::string> shown_names;
        for (const auto& entry : listing->entries)
            shown_names.insert(entry.name);
        ASSERT_TRUE(shown_names.contains(c.shown));
        const std::string path = dir / "d/" + c.shown;

        // Called through the harness and not through call(), which expects the text "null",
        // whereas this answer carries bytes. Ten bytes are more than either file holds, so the
        // whole content comes back.
        auto read = h.call("read_slice", json::object{{"path", path}, {"offset", 0}, {"len", 10}});
        ASSERT_TRUE(read.answer);
        EXPECT_EQ(std::string(read.answer->bytes.begin(), read.answer->bytes.end()), content) << c.shown;

        // name_bytes turns the shown text back into the name's real bytes, so the address must
        // equal the one built directly from those bytes.
        EXPECT_EQ(opener::file_uri(name_bytes(path)),
                  opener::file_uri(dir / "d/" + c.file)); // what open hands the desktop

        EXPECT_EQ(call("rename_path", {{"path", path}, {"newName", "renamed"}}), "");
        EXPECT_EQ(read_file(dir / "d/renamed"), content);
        EXPECT_EQ(read_file(dir / "d/" + c.twin), c.file == raw ? "real" : "raw");

        fresh();
        auto removed = h.call("delete_permanent", json::object{{"paths", list({path})}});
        ASSERT_TRUE(removed.answer);
        EXPECT_EQ(names_in(dir / "d"), (std::set<std::string>{"out", c.twin})) << c.shown;

        for (auto op : {xfer::Operation::Copy, xfer::Operation::Move}) {
            fresh();
            xfer::TransferJob job;
            job.op = op;
            job.sources = {path};
            job.dest_dir = dir / "d/out";
            EndOnly events;
            xfer::run_local_transfer(job, events, [] { return std::chrono::steady_clock::now(); });
            EXPECT_TRUE(events.end.ok) << events.end.error.value_or("");
            EXPECT_EQ(read_file(dir / "d/out/" + c.file), content);
            // The copy must carry the original bytes in its name; a file named after the shown
            // text, with U+F7FF in it, would fail here.
            EXPECT_EQ(names_in(dir / "d/out"), std::set<std::string>{c.file});
            bool moved = op == xfer::Operation::Move;
            // The source has to remain after a copy and be gone after a move, while the twin stays
            // in both cases.
            EXPECT_EQ(names_in(dir / "d").contains(c.file), !moved);
            EXPECT_TRUE(names_in(dir / "d").contains(c.twin));
        }

        fresh();
        EXPECT_EQ(call("duplicate_paths", {{"paths", list({path})}}), "");
        // In the second round the copy is made from the other file and gets that file's name, so
        // this one must not exist; read_file then gives "".
        EXPECT_EQ(read_file(dir / "d/bad\xff (2).txt"), c.file == raw ? "raw" : "");
    }
}

// Relative and empty paths never resolve against the program's working folder.
TEST_F(Items, RelativePathsAreRefused) {
    test::write_file(dir / "here.txt", "x");
    std::string cwd = std::filesystem::current_path();
    // Makes the temporary folder the working folder, so that "here.txt" would really be found if a
    // command resolved it. Without this the refusals could come merely from the file being absent.
    std::filesystem::current_path(dir.path());
    struct Case {
        std::string command;
        json::object args;
        std::string error;
    };
    const Case cases[] = {
        {"make_dir", {{"parent", ""}, {"name", "made"}}, ": No such file or directory (os error 2)"},
        {"make_dir", {{"parent", "."}, {"name", "made"}}, ".: No such file or directory (os error 2)"},
        {"rename_path", {{"path", "here.txt"}, {"newName", "moved.txt"}},
         "here.txt: No such file or directory (os error 2)"},
        {"delete_to_trash", {{"paths", list({"here.txt"})}}, "here.txt: No such file or directory (os error 2)"},
        {"duplicate_paths", {{"paths", list({"here.txt"})}}, "here.txt: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(c.command, c.args), c.error) << c.command;
    EndOnly events;
    xfer::TransferJob job;
    job.sources = {"here.txt"};
    // Joining an empty name gives the temporary folder with a trailing slash, an absolute and
    // existing destination, so the relative source is the only thing that can be refused.
    job.dest_dir = dir / "";
    xfer::run_local_transfer(job, events, [] { return std::chrono::steady_clock::now(); });
    EXPECT_EQ(events.end.error.value_or("ok"), "here.txt: No such file or directory (os error 2)");
    // Now the source is good and the destination is relative. The default "ok" in the comparison
    // stands for a run without an error, so an unexpected success shows up clearly.
    job.sources = {dir / "here.txt"};
    job.dest_dir = "out";
    xfer::run_local_transfer(job, events, [] { return std::chrono::steady_clock::now(); });
    EXPECT_EQ(events.end.error.value_or("ok"), "Destination is not a directory: out");
    // The working folder belongs to the whole process and is restored before the fixture removes
    // the temporary folder, so later tests do not start in a deleted one.
    std::filesystem::current_path(cwd);
    // No "made", "moved.txt", "out" or numbered copy may have appeared, and here.txt must not have
    // gone to the trash.
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"here.txt"});
}

} // namespace
} // namespace qv
