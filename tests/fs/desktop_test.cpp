// The clipboard, program, terminal, application and dialog commands, without a display: the window's part is
// a recording stand-in, and started programs are a recorder script that writes down how it was started.
#include "app/command_groups.hpp"
#include "platform/desktop.hpp"

#include "../app/test_shell.hpp"
#include "fixture.hpp"
#include "item_env.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>

namespace qv {
namespace {

using test::TempDir;
namespace json = boost::json;

constexpr const char* kLocalOnly = "That operation is local-only for now";

// Each override first adds a word to the call list, so a test can check both the order of calls
// and that none was made. The window and the arguments are kept from the latest call only,
// overwriting earlier ones.
struct RecordingServices final : desktop::WindowServices {
    std::vector<std::string> calls;
    void* window = nullptr;
    std::string text;
    // Empty until the matching call arrives, so a test must establish that the call happened
    // before reading through it.
    std::optional<desktop::ClipboardFiles> files;
    std::string chooser_path;
    std::optional<desktop::ItemFacts> facts;

    Result<void> set_clipboard_text(void* w, const std::string& t) override {
        calls.push_back("text");
        window = w;
        text = t;
        return {};
    }
    Result<void> set_clipboard_files(void* w, const desktop::ClipboardFiles& f) override {
        calls.push_back("files");
        window = w;
        files = f;
        return {};
    }
    Result<void> show_app_chooser(void* w, const std::string& path) override {
        calls.push_back("chooser");
        window = w;
        chooser_path = path;
        return {};
    }
    Result<void> show_properties_window(void* w, const desktop::ItemFacts& f) override {
        calls.push_back("properties");
        window = w;
        facts = f;
        return {};
    }
    Result<void> bring_to_front(void* w) override {
        calls.push_back("front");
        window = w;
        return {};
    }
    // The menu answers at once with `menu_choice` (none: dismissed), or refuses with `menu_error`.
    std::vector<desktop::MenuEntry> menu;
    std::pair<int, int> menu_at;
    std::optional<std::string> menu_choice;
    std::optional<std::string> menu_error;
    Result<void> popup_menu(void* w, const std::vector<desktop::MenuEntry>& entries, int x, int y,
                            desktop::MenuChoice done) override {
        calls.push_back("menu");
        window = w;
        menu = entries;
        menu_at = {x, y};
        // The request is recorded even when it is refused, and a refusal returns without invoking
        // the callback.
        if (menu_error)
            return fail(*menu_error);
        // The callback runs before this function returns, so the command has its answer by the
        // time the harness call ends. An empty choice stands for a dismissed menu.
        done(menu_choice);
        return {};
    }
    std::vector<std::string> claimed;
    Result<void> claim_keys(void* w, const std::vector<std::string>& keys) override {
        calls.push_back("claim");
        window = w;
        claimed = keys;
        return {};
    }
};

// Restores an environment variable when the test ends.
class ScopedEnv {
  public:
    // The name is kept as a pointer, so it must outlive the object; the tests pass string
    // literals. An empty optional removes the variable instead of setting it.
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        // The old value is copied before the change, because the pointer from getenv may stop
        // being valid once the environment is modified.
        if (const char* old = std::getenv(name))
            m_old = old;
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
    // A variable that did not exist before is removed again, not left behind as an empty string.
    ~ScopedEnv() { m_old ? setenv(m_name, m_old->c_str(), 1) : unsetenv(m_name); }

  private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// Common ground for the command tests. GoogleTest builds a new one for each test, so every test
// starts with an empty call list, its own temporary folder and its own command table.
struct Desktop : ::testing::Test {
    test::Harness h;
    TempDir dir;
    std::shared_ptr<RecordingServices> services = std::make_shared<RecordingServices>();
    int native_window = 0; // stands for the window object, only its address is passed on
    // Commands are called on behalf of this window. Tests compare the pointer the services
    // received with the address of native_window, which shows that the caller's window was handed
    // through.
    std::shared_ptr<CallingWindow> window =
        std::make_shared<CallingWindow>(CallingWindow{"main", &native_window});

    // The services must be in place before a command runs; some tests set them to null afterwards
    // to get the refusals. Clearing the records keeps a start from an earlier test from being
    // mistaken for this one's.
    Desktop() {
        test::item_env();
        register_desktop_commands(h.table);
        h.shell.services = services;
        test::clear_records();
    }

    // A command that gives no answer fails the test but still yields a recognisable failure value,
    // so the caller does not read an empty optional.
    Answer call(const std::string& name, json::object args) {
        auto outcome = h.call(name, std::move(args), window);
        EXPECT_TRUE(outcome.answer) << name;
        return outcome.answer.value_or(Answer::failure("<no answer>"));
    }
    // The text is returned even if the command succeeded. The expectation then reports the wrong
    // kind together with what was answered.
    std::string failure(const std::string& name, json::object args) {
        Answer answer = call(name, std::move(args));
        EXPECT_EQ(answer.kind, Answer::Kind::Failure) << name << " answered " << answer.text;
        return answer.text;
    }
};

// Each path becomes a JSON string by its length, so an embedded NUL survives the trip into the
// command.
json::array list(const std::vector<std::string>& paths) {
    json::array out;
    for (const auto& p : paths)
        out.emplace_back(json::string(p));
    return out;
}

TEST(ClipboardPayload, UriListAndCopiedFilesBytes) {
    struct Case {
        std::vector<std::string> paths;
        std::string uri_list, copied;
    };
    // In the URI list each entry ends in CRLF, the last one included. The other format starts with
    // "copy" and puts a line feed before each URI, with none at the end. Escaping works on bytes,
    // so the two UTF-8 bytes C3 BC become %C3%BC, and a newline in a name becomes %0A and cannot
    // split the list. The single quote stays as it is.
    const Case cases[] = {
        {{"/tmp/a b.txt"}, "file:///tmp/a%20b.txt\r\n", "copy\nfile:///tmp/a%20b.txt"},
        {{"/x/#%?.txt", "/y/\xC3\xBC", "/z/dir"},
         "file:///x/%23%25%3F.txt\r\nfile:///y/%C3%BC\r\nfile:///z/dir\r\n",
         "copy\nfile:///x/%23%25%3F.txt\nfile:///y/%C3%BC\nfile:///z/dir"},
        {{"/q/\"it's\"\n"}, "file:///q/%22it's%22%0A\r\n", "copy\nfile:///q/%22it's%22%0A"},
    };
    for (const auto& c : cases) {
        auto files = desktop::clipboard_files(c.paths);
        ASSERT_TRUE(files) << c.paths.front();
        EXPECT_EQ(files->uri_list, c.uri_list);
        EXPECT_EQ(files->gnome_copied_files, c.copied);
    }
    // Relative paths become absolute against the working folder.
    auto relative = desktop::clipboard_files({"rel.txt"});
    ASSERT_TRUE(relative);
    std::string cwd = std::filesystem::current_path();
    EXPECT_EQ(relative->uri_list, "file://" + cwd + "/rel.txt\r\n");
}

TEST(TerminalLookup, PicksATerminalInItsOrderOfPreference) {
    struct Case {
        std::vector<std::string> on_path;
        std::optional<std::string> terminal_env;
        std::optional<std::string> expected;
    };
    // The rows fix the order: x-terminal-emulator first, even if TERMINAL names another installed
    // program, then TERMINAL, then known terminals, with xterm behind konsole and gnome-terminal.
    // A TERMINAL that is not found or is empty is passed over: with "not-there" set, konsole is
    // chosen. If nothing matches, the result is empty.
    const Case cases[] = {
        {{"x-terminal-emulator", "xterm", "kitty"}, "kitty", "/bin/x-terminal-emulator"},
        {{"xterm", "kitty"}, "kitty", "/bin/kitty"},
        {{"xterm", "konsole"}, "not-there", "/bin/konsole"},
        {{"xterm", "konsole"}, "", "/bin/konsole"},
        {{"xterm", "gnome-terminal"}, std::nullopt, "/bin/gnome-terminal"},
        {{"xterm"}, std::nullopt, "/bin/xterm"},
        {{"bash"}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Stands in for the search along PATH, so the outcome depends on the row alone and not on
        // what the machine has installed.
        desktop::ProgramLookup lookup = [&](const std::string& name) -> std::optional<std::string> {
            if (std::find(c.on_path.begin(), c.on_path.end(), name) == c.on_path.end())
                return std::nullopt;
            return "/bin/" + name;
        };
        EXPECT_EQ(desktop::find_terminal(lookup, c.terminal_env), c.expected) << c.on_path.front();
    }
}

TEST_F(Desktop, CopyFilesChecksInOrderAndPutsBothFormats) {
    test::write_file(dir / "a file.txt", "a");
    test::make_dir(dir / "folder");
    test::write_file(dir / "real.zip", "zip");
    struct Case {
        std::vector<std::string> paths;
        std::string expected;
    };
    // None of these rows may reach the clipboard. In the last one the archive exists, but a path
    // into it is not an item on disk and is reported as gone.
    const Case cases[] = {
        {{}, "Nothing selected"},
        {{dir / "missing", "qv://c/x"}, kLocalOnly}, // every path is tested for remote first
        {{dir / "a file.txt", dir / "missing"}, dir / "missing is no longer there"},
        {{dir / "real.zip!/inner.txt"}, dir / "real.zip!/inner.txt is no longer there"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure("copy_files", {{"paths", list(c.paths)}}), c.expected);
    EXPECT_TRUE(services->calls.empty()); // the clipboard was never touched

    // The folder is given first and must come first in both formats: the order of the request is
    // kept, not sorted.
    Answer answer = call("copy_files", {{"paths", list({dir / "folder", dir / "a file.txt"})}});
    EXPECT_EQ(answer.text, "null");
    ASSERT_EQ(services->calls, std::vector<std::string>{"files"});
    EXPECT_EQ(services->window, &native_window);
    // The slash operator binds tighter than the plus, so the full path is formed before the scheme
    // is put in front. The path of the temporary folder is used unescaped, which holds as long as
    // it contains no character that needs escaping.
    std::string folder_uri = "file://" + dir / "folder";
    std::string file_uri = "file://" + dir / "a%20file.txt";
    EXPECT_EQ(services->files->uri_list, folder_uri + "\r\n" + file_uri + "\r\n");
    EXPECT_EQ(services->files->gnome_copied_files, "copy\n" + folder_uri + "\n" + file_uri);
}

TEST_F(Desktop, CopiesTextToTheClipboardOrSaysItWasRefused) {
    for (const char* text : {"/a/path\n/b/path", ""}) {
        EXPECT_EQ(call("copy_text", {{"text", text}}).text, "null");
        EXPECT_EQ(services->text, text);
    }
    EXPECT_EQ(services->window, &native_window);
    h.shell.services = nullptr;
    EXPECT_EQ(failure("copy_text", {{"text", "x"}}), "The clipboard refused the data");
}

TEST_F(Desktop, OpenWithDialogAndBringToFront) {
    EXPECT_EQ(failure("open_with_dialog", {{"path", "qv://c/file"}}), kLocalOnly);
    EXPECT_TRUE(services->calls.empty());
    // The chooser receives an absolute path, built from the working folder. The test does not
    // create the file, so the command has to pass on a name without requiring that the item
    // exists.
    EXPECT_EQ(call("open_with_dialog", {{"path", "relative.txt"}}).text, "null");
    EXPECT_EQ(services->chooser_path, std::filesystem::current_path().string() + "/relative.txt");
    EXPECT_EQ(call("bring_to_front", {}).text, "null");
    EXPECT_EQ(services->calls, (std::vector<std::string>{"chooser", "front"}));
    EXPECT_EQ(services->window, &native_window);
    h.shell.services = nullptr;
    EXPECT_EQ(failure("bring_to_front", {}), "The window is not available");
}

TEST_F(Desktop, NativeInfoShowsOwnWindowWhereNoFileManagerAnswers) {
    // The four kinds of refusal are a remote path, a missing item, a path into an archive and a
    // relative path. They share one message that repeats the path as given, and the call list
    // shows that no window was opened for them.
    for (std::string path :
         {std::string("qv://c/x"), dir / "missing", dir / "a.zip!/x", std::string("relative")})
        EXPECT_EQ(failure("native_info", {{"path", path}}),
                  "Windows wouldn't show the properties of " + path);
    EXPECT_TRUE(services->calls.empty());

    test::make_dir(dir / "Folder");
    ::chmod((dir / "Folder").c_str(), 0750);
    // The item is itself called "Folder", so name and kind read alike here although one is the
    // file name and the other the type. Mode 0750 gives rwx for the owner, r-x for the group and
    // nothing for others, hence "rwxr-x---".
    EXPECT_EQ(call("native_info", {{"path", dir / "Folder"}}).text, "null");
    ASSERT_TRUE(services->facts);
    EXPECT_EQ(services->facts->name, "Folder");
    EXPECT_EQ(services->facts->kind, "Folder");
    EXPECT_EQ(services->facts->location, dir.path());
    EXPECT_EQ(services->facts->permissions, "rwxr-x--- (0750)");
    EXPECT_EQ(services->window, &native_window);
}

// A name built to be misread: spaces, quotes, a command substitution, a leading dash.
const char* kTrickyName = "-x $(touch PWNED) 'q' \"d\" a  b.bin";

TEST_F(Desktop, OpenInEditorPassesThePathVerbatim) {
    // The length is given explicitly, because the content starts with a NUL and would otherwise be
    // taken as empty.
    test::write_file(dir / kTrickyName, std::string("\0\1\2", 3));
    EXPECT_EQ(failure("open_in_editor", {{"path", "qv://c/x"}}), kLocalOnly);
    {
        // The changed PATH lasts only for this block, so the check for a missing editor further
        // down starts from the restored value.
        ScopedEnv path("PATH", test::bin_with({"code"}));
        EXPECT_EQ(call("open_in_editor", {{"path", dir / kTrickyName}}).text, "\"VS Code\"");
        // The started program writes its record in its own time, after the command has already
        // answered, so the test has to wait for it.
        auto record = test::wait_for_record();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->args, std::vector<std::string>{dir / kTrickyName});
        EXPECT_EQ(record->work_dir, std::filesystem::current_path().string());
    }
    // Had a shell expanded the name, the file would appear in the working folder of whatever ran
    // it, so both candidate folders are checked.
    EXPECT_FALSE(std::filesystem::exists(dir / "PWNED"));
    EXPECT_FALSE(std::filesystem::exists("PWNED"));
    // Neither "code" nor any application for text files.
    ScopedEnv path("PATH", test::bin_with({}));
    EXPECT_EQ(failure("open_in_editor", {{"path", dir / kTrickyName}}), "no-editor");
}

TEST_F(Desktop, OpensATerminalInALocalFolderOnly) {
    test::make_dir(dir / "work dir");
    {
        ScopedEnv path("PATH", test::bin_with({"x-terminal-emulator"}));
        // The question is answered by whether any terminal can be found: true with one on PATH,
        // false further down with none.
        EXPECT_EQ(call("windows_terminal_installed", {}).text, "true");
        EXPECT_EQ(failure("open_terminal", {{"app", "wt"}, {"dir", "qv://c/x"}}), kLocalOnly);
        EXPECT_EQ(failure("open_terminal", {{"app", "cmd"}, {"dir", dir / "missing"}}),
                  "No such file or directory (os error 2)");
        // The requested name does not select a program: "powershell" starts the terminal that was
        // found. The folder reaches it only as its working folder, which is why the argument list
        // must be empty.
        EXPECT_EQ(call("open_terminal", {{"app", "powershell"}, {"dir", dir / "work dir"}}).text, "null");
        auto record = test::wait_for_record();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->work_dir, dir / "work dir");
        EXPECT_TRUE(record->args.empty());
    }
    {
        // Without this the wait below could be satisfied by the record of the first terminal,
        // which used the same folder.
        test::clear_records();
        // The program name contains a space and TERMINAL holds exactly that name, so the value has
        // to be taken whole and not split into a program and an argument.
        ScopedEnv path("PATH", test::bin_with({"my term"}));
        ScopedEnv terminal("TERMINAL", "my term");
        EXPECT_EQ(call("open_terminal", {{"app", "wt"}, {"dir", dir / "work dir"}}).text, "null");
        auto record = test::wait_for_record();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->work_dir, dir / "work dir");
    }
    ScopedEnv path("PATH", test::bin_with({}));
    EXPECT_EQ(call("windows_terminal_installed", {}).text, "false");
    // Only the exact name "wt" gets this message. "WT" in the loop below falls under the general
    // one, so the comparison is case-sensitive.
    EXPECT_EQ(failure("open_terminal", {{"app", "wt"}, {"dir", dir.path()}}),
              "Windows Terminal isn't installed");
    // Nothing to start: the message says what is missing, not which system call failed.
    for (const char* app : {"WT", "cmd", "powershell", ""})
        EXPECT_EQ(failure("open_terminal", {{"app", app}, {"dir", dir.path()}}),
                  "No terminal emulator found; install one or set TERMINAL")
            << app;
}

TEST_F(Desktop, SpawnedProgramsGetArgumentsVerbatimAndNothingElse) {
    // Each entry would change if a shell or a joined command line came between: quotes would be
    // stripped, substitutions run, the star expanded and the empty argument lost.
    const std::vector<std::string> args = {
        "plain",         "two words",     "'single'", "\"double\"", "$(touch PWNED)",
        "`touch PWNED`", "-leading-dash", "",         "*",          "a;b|c&d"};
    // A descriptor this process left open without close-on-exec.
    int leaked = ::dup2(::open("/dev/null", O_RDONLY), 57);
    // dup2 leaves close-on-exec off on the new descriptor, so a child inherits it unless the
    // spawning code closes it. The fixed number lets the test look for it in the recorder's list.
    ASSERT_EQ(leaked, 57);
    // The first element is the program itself. The record holds only what follows it, so it is
    // compared with args and not with argv.
    std::vector<std::string> argv = {test::item_env().bin + "/recorder"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_TRUE(desktop::spawn_program(argv, dir.path()));
    // The child was handed off before spawn_program returned: nothing is left to reap.
    errno = 0;
    // With -1 and ECHILD the process has no children at all; a child still running would give 0
    // instead. errno is cleared first so that an older value cannot pass for this result.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    auto record = test::wait_for_record();
    ::close(57);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->args, args);
    EXPECT_EQ(record->work_dir, dir.path());
    EXPECT_EQ(std::count(record->fds.begin(), record->fds.end(), "57"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "PWNED"));

    // The failure to start comes back as the result of the call, with the system's reason, so the
    // caller learns of it and need not wait for a program that never ran.
    auto missing = desktop::spawn_program({dir / "no-such-program"}, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}

TEST_F(Desktop, OpenWithStartsOnlyAnOfferedApplication) {
    const std::string app = test::item_env().recorder_app;
    test::write_file(dir / kTrickyName, std::string("\0\1\2", 3));
    test::write_file(dir / "second.bin", std::string("\0\3", 2));
    test::write_file(dir / "notes.txt", "plain text");

    // The answer is compared as parsed JSON. The one application offered for this content is the
    // recorder, and it is also the default.
    auto apps = call("open_with_apps", {{"path", dir / "second.bin"}});
    EXPECT_EQ(json::parse(apps.text), json::parse(R"([{"name":"Recorder","path":")" + app +
                                                  R"(","is_default":true,"version":null,"icon":null}])"));
    EXPECT_EQ(failure("open_with_apps", {{"path", "qv://c/x"}}), kLocalOnly);

    // The first path is fine and the second remote, which is enough to refuse the whole request.
    EXPECT_EQ(failure("open_with", {{"app", app}, {"paths", list({dir / "second.bin", "qv://c/x"})}}),
              kLocalOnly);
    // Only an application the desktop offers for every file: never a program the page names.
    EXPECT_EQ(failure("open_with", {{"app", "/bin/sh"}, {"paths", list({dir / "second.bin"})}}),
              "/bin/sh: No such file or directory (os error 2)");
    // The application must be offered for each path, not just the first. It fits second.bin but
    // not the plain text file, and the message names the path that did not fit.
    EXPECT_EQ(failure("open_with", {{"app", app}, {"paths", list({dir / "second.bin", dir / "notes.txt"})}}),
              app + ": not an application for " + dir / "notes.txt");

    EXPECT_EQ(
        call("open_with", {{"app", app}, {"paths", list({dir / kTrickyName, dir / "second.bin"})}}).text,
        "null");
    // Both paths arrive in a single start, in the order given: one record holds them as two
    // separate arguments.
    auto record = test::wait_for_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->args, (std::vector<std::string>{dir / kTrickyName, dir / "second.bin"}));
    EXPECT_FALSE(std::filesystem::exists(dir / "PWNED"));
}

// A path holding a NUL is never cut short at it: a shorter path would name another item.
TEST_F(Desktop, PathsWithNulAreRefused) {
    test::write_file(dir / "real", "x");
    // The length of 10 covers the NUL, "/../" and "other". Cut at the NUL, the path would name the
    // file created above, so a command that shortened it would succeed and be noticed.
    const std::string nul = dir / "real" + std::string("\0/../other", 10);
    // An editor and a terminal are available, so the refusals below come from the path and not
    // from a program that could not be found.
    ScopedEnv path("PATH", test::bin_with({"code", "x-terminal-emulator"}));
    EXPECT_EQ(failure("copy_files", {{"paths", list({nul})}}), nul + " is no longer there");
    EXPECT_EQ(failure("open_with_dialog", {{"path", nul}}), nul + ": Invalid argument (os error 22)");
    EXPECT_EQ(failure("native_info", {{"path", nul}}), "Windows wouldn't show the properties of " + nul);
    EXPECT_EQ(failure("open_in_editor", {{"path", nul}}), nul + ": Invalid argument (os error 22)");
    // The wording differs by command: here the reason stands alone, the next command puts the
    // application in front of it, and others put the path there.
    EXPECT_EQ(failure("open_terminal", {{"app", "wt"}, {"dir", nul}}), "Invalid argument (os error 22)");
    EXPECT_EQ(failure("open_with", {{"app", test::item_env().recorder_app}, {"paths", list({nul})}}),
              test::item_env().recorder_app + ": Invalid argument (os error 22)");
    EXPECT_TRUE(services->calls.empty());
}

TEST_F(Desktop, AnswersCommandsOfOtherSystemsWithTheirFixedTexts) {
    EXPECT_EQ(failure("choose_app", {}), "Choosing an app this way is Mac only");
    // The path does not exist, yet the answer is the fixed text: the argument has to be present
    // but is not looked up.
    EXPECT_EQ(failure("quick_look", {{"path", "/anything"}}), "Quick Look is macOS-only");
    EXPECT_NE(failure("quick_look", {}), "Quick Look is macOS-only"); // the missing argument is told first
}

} // namespace
} // namespace qv

namespace qv {
namespace {

TEST_F(Desktop, ContextMenuAnswersTheChoiceOrNull) {
    // The fixture registers the desktop commands only, so the core ones are added before the menu
    // command is called.
    register_core_commands(h.table);
    // The separator carries the same fields as an item. The last entry has an additional field,
    // which must be ignored and not refused.
    json::array items{
        json::object{{"kind", "item"}, {"id", "open"}, {"text", "Open"}, {"enabled", true}, {"accelerator", ""}},
        json::object{{"kind", "separator"}, {"id", ""}, {"text", ""}, {"enabled", false}, {"accelerator", ""}},
        json::object{{"kind", "item"}, {"id", "copy-path"}, {"text", "Copy Path"}, {"enabled", false},
                     {"accelerator", "Ctrl+Shift+C"}, {"extra", 1}},
    };
    services->menu_choice = "copy-path";
    EXPECT_EQ(call("plugin:menu|popup", {{"items", items}, {"x", 40}, {"y", 7}}).text, "\"copy-path\"");
    ASSERT_EQ(services->menu.size(), 3u);
    EXPECT_EQ(services->menu[2].accelerator, "Ctrl+Shift+C");
    EXPECT_FALSE(services->menu[2].enabled);
    EXPECT_EQ(services->menu_at, (std::pair<int, int>{40, 7}));
    EXPECT_EQ(services->window, &native_window);

    services->menu_choice.reset();
    EXPECT_EQ(call("plugin:menu|popup", {{"items", items}, {"x", 0}, {"y", 0}}).text, "null");
    // This stays set for the last call as well. That call still complains about the missing field
    // and not about the display, which shows that the arguments are read before the window is
    // asked.
    services->menu_error = "no display";
    EXPECT_EQ(failure("plugin:menu|popup", {{"items", items}, {"x", 0}, {"y", 0}}), "no display");
    EXPECT_EQ(failure("plugin:menu|popup", {{"items", json::array{json::object{{"kind", "item"}}}}, {"x", 0}, {"y", 0}}),
              "invalid args `items` for command `plugin:menu|popup`: missing field `id`");
}

TEST(MenuAccelerators, RemindersBecomeToolkitNames) {
    // Modifiers go into angle brackets in the order written, a single letter becomes lower case,
    // Enter turns into Return, and names such as F4 or Delete stay. An empty text, an unknown
    // modifier or a modifier with no key after it gives no name at all.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Ctrl+C", "<Control>c"},          {"Ctrl+Shift+C", "<Control><Shift>c"},
        {"Alt+Enter", "<Alt>Return"},      {"Shift+F3", "<Shift>F3"},
        {"F4", "F4"},                      {"Delete", "Delete"},
        {"Shift+Delete", "<Shift>Delete"}, {"Alt+Shift+Enter", "<Alt><Shift>Return"},
        {"", std::nullopt},                {"Hyper+X", std::nullopt},
        {"Ctrl+", std::nullopt},
    };
    for (const auto& [reminder, expected] : cases)
        EXPECT_EQ(desktop::accelerator_name(reminder), expected) << reminder;
}

} // namespace
} // namespace qv
