// Error texts, UTF-8 repair, atomic file writes, the configuration folder and the window state file.
#include "base/error.hpp"
#include "base/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/folders.hpp"
#include "platform/shell.hpp"
#include "platform/waiting_answers.hpp"
#include "platform/window_state.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <span>
#include <vector>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sys/stat.h>

namespace qv {
namespace {

TEST(Errors, SystemTextCarriesTheCode) {
    EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
    // The path given to from_errno goes in front of the system's text, while the two checks below
    // depend on the error number and not on the wording.
    EXPECT_EQ(Error::from_errno(EACCES, "/x").message(), "/x: Permission denied (os error 13)");
    EXPECT_TRUE(Error::from_errno(ENOENT).is_not_found());
    EXPECT_TRUE(Error::from_errno(EACCES).is_access_denied());
}

TEST(Text, ReplacesEachInvalidUtf8ByteAndKeepsValidText) {
    // One U+FFFD (EF BF BD) stands for one bad byte, not for one bad sequence: the two bytes C0 AF
    // give two of them, the three bytes of the surrogate give three. The literal "a\xFF" "b" is
    // split because a hex escape takes in every hex digit that follows, and b is one.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},         // overlong "/"
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},         // cut short
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(lossy_utf8(in), out);
        // Repair changes a text exactly when it is invalid, so comparing input and output gives
        // the expected validity without a third column.
        EXPECT_EQ(is_valid_utf8(in), in == out);
    }
}

TEST(WindowState, RoundTripAndBadFiles) {
    // The process id in the folder name keeps test runs that go on at the same time out of each
    // other's files.
    auto dir = std::filesystem::temp_directory_path() / ("qv-ws-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    EXPECT_EQ(load_window_state(dir).width, 0); // no file: defaults
    ASSERT_TRUE(save_window_state(dir, {1400, 900, true, std::nullopt}));
    auto state = load_window_state(dir);
    EXPECT_EQ(state.width, 1400);
    EXPECT_EQ(state.height, 900);
    EXPECT_TRUE(state.maximized);
    // This text is wrong in three ways: a width that is a string, a negative height and no closing
    // brace. Loading still gives a state, with 0 for both sizes and not maximized, so nothing of
    // the 1400 by 900 saved before shines through.
    std::ofstream(dir / kWindowStateFile) << "{\"width\": \"big\", \"height\": -5";
    state = load_window_state(dir);
    EXPECT_EQ(state.width, 0);
    EXPECT_EQ(state.height, 0);
    EXPECT_FALSE(state.maximized);
    std::filesystem::remove_all(dir);
}

// The position comes back as saved, negative on a screen left of the first one; a file without a
// whole position (older files, damaged ones) keeps its size and leaves the position to the system.
TEST(WindowState, KeepsASavedPositionAndLeavesAPartialOneToTheSystem) {
    auto dir = std::filesystem::temp_directory_path() / ("qv-wsp-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(save_window_state(dir, {1000, 700, false, WindowPosition{-1920, 35}}));
    auto state = load_window_state(dir);
    EXPECT_EQ(state.width, 1000);
    ASSERT_TRUE(state.position);
    EXPECT_EQ(*state.position, (WindowPosition{-1920, 35}));

    // Saving without a position over a file that had one must drop the old one. The -1920, 35
    // saved above may not come back.
    ASSERT_TRUE(save_window_state(dir, {1000, 700, true, std::nullopt}));
    EXPECT_FALSE(load_window_state(dir).position);

    struct Case {
        const char* file;
        int width;
        std::optional<WindowPosition> position;
    };
    // A position needs both x and y as acceptable numbers. With x alone, x as a string, or y as
    // 1e9, the whole position is dropped while the width of 950 stays. The last case shows that 0,
    // 0 is a real position and is not taken for a missing one.
    const Case cases[] = {
        {R"({"width": 950, "height": 600, "maximized": false})", 950, std::nullopt},
        {R"({"width": 950, "height": 600, "x": 10})", 950, std::nullopt},
        {R"({"width": 950, "height": 600, "x": "10", "y": 20})", 950, std::nullopt},
        {R"({"width": 950, "height": 600, "x": 10, "y": 1e9})", 950, std::nullopt},
        {R"({"width": 950, "height": 600, "x": 0, "y": 0})", 950, WindowPosition{0, 0}},
    };
    for (const auto& c : cases) {
        // The stream is a temporary that closes at the end of this statement, so the text is in
        // the file before the next line loads it.
        std::ofstream(dir / kWindowStateFile, std::ios::trunc) << c.file;
        state = load_window_state(dir);
        EXPECT_EQ(state.width, c.width) << c.file;
        EXPECT_EQ(state.position, c.position) << c.file;
    }
    std::filesystem::remove_all(dir);
}

// The names in a folder, to show that no temporary file stays behind.
static std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives names in no fixed order, so they are sorted to make comparison
    // with a list possible.
    std::sort(names.begin(), names.end());
    return names;
}

static std::string content_of(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty string here, which the comparisons with "new"
    // then report.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AtomicFile, ReplacesWholeFilesAndLeavesNoTemporaryBehind) {
    auto dir = std::filesystem::temp_directory_path() / ("qv-atomic-" + std::to_string(getpid()));
    // A folder left by an earlier run that had the same process id would spoil the lists of names
    // below.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto target = dir / "state.json";
    // The old content is longer than the new on purpose: a write over the start of the file would
    // leave the old tail behind, and the comparison with "new" would show it.
    std::ofstream(target) << "old content that is longer";

    ASSERT_TRUE(write_file_atomically(target, "new", 0640));
    EXPECT_EQ(content_of(target), "new");
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"state.json"});

    {
        // This file is written but never committed. Leaving the block destroys it, and the target
        // and the folder must then look as if it had never been there.
        auto file = AtomicFile::create(target, 0600);
        ASSERT_TRUE(file);
        // The length of 7 leaves out the literal's closing zero byte, which would otherwise be
        // written as content.
        ASSERT_TRUE(file->write(std::as_bytes(std::span("dropped", 7))));
        EXPECT_EQ(content_of(target), "new"); // nothing under the final name before commit
    }
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"state.json"});

    // With Replace::No a commit onto an existing name fails with EEXIST and leaves the target as
    // it was. The list of names is checked while this object is still alive, so the temporary must
    // be gone after the failed commit, not just after destruction.
    auto refusing = AtomicFile::create(target, 0600);
    ASSERT_TRUE(refusing);
    auto committed = refusing->commit(Replace::No);
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().os_code(), EEXIST);
    EXPECT_EQ(content_of(target), "new");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"state.json"});

    // The parent folder is not made on the way: the write fails, and the message has to name the
    // path so that the user can tell which file it was.
    auto missing = write_file_atomically(dir / "no-such-folder" / "x.json", "x");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("no-such-folder"), std::string::npos);
    std::filesystem::remove_all(dir);
}

// Sets or clears an environment variable for one scope.
class EnvScope {
  public:
    EnvScope(const char* name, const char* value) : m_name(name) {
        // The old value is copied into a string, because the pointer from getenv may no longer
        // hold after setenv. The name is kept as a bare pointer and has to outlive the object; the
        // callers pass literals.
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvScope() {
        // A variable that was not set before is removed again, not set to an empty text. Several
        // scopes in one block are undone in reverse order.
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

  private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(ConfigFolder, FollowsTheEnvironmentAndIsMadePrivate) {
    struct Case {
        const char* xdg;
        const char* home;
        std::string expected;
    };
    // XDG_CONFIG_HOME counts only when it is an absolute path. Unset, empty or relative, it gives
    // way to .config under HOME, which must be absolute too. With neither usable there is no
    // folder, and the error text is compared in its place.
    const Case cases[] = {
        {"/x/conf", "/h", "/x/conf/com.halvane.quorvel"},
        {nullptr, "/h", "/h/.config/com.halvane.quorvel"},
        {"relative/conf", "/h", "/h/.config/com.halvane.quorvel"},
        {"", "/h", "/h/.config/com.halvane.quorvel"},
        {nullptr, "relative", "unknown path"},
        {"relative", nullptr, "unknown path"},
        {nullptr, nullptr, "unknown path"},
    };
    for (const auto& c : cases) {
        EnvScope xdg("XDG_CONFIG_HOME", c.xdg);
        EnvScope home("HOME", c.home);
        auto dir = folders::config_dir("com.halvane.quorvel");
        EXPECT_EQ(dir ? dir->string() : dir.error().message(), c.expected);
    }

    auto base = std::filesystem::temp_directory_path() / ("qv-config-" + std::to_string(getpid()));
    std::filesystem::remove_all(base);
    // The base folder is made here with a known mode, so that the check below can tell folders
    // that were already there from those ensure_config_dir makes.
    ASSERT_EQ(::mkdir(base.c_str(), 0755), 0);
    EnvScope xdg("XDG_CONFIG_HOME", (base / "made/conf").c_str());
    auto dir = folders::ensure_config_dir("com.halvane.quorvel");
    ASSERT_TRUE(dir);
    auto mode = [](const std::filesystem::path& path) {
        struct stat info {};
        // The mask keeps the permission bits and drops the file type. A path that cannot be read
        // gives 0, which matches none of the expected modes, so a folder that was not made fails
        // the test.
        return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
    };
    EXPECT_EQ(mode(base), 0755u); // the user's own folder is left as it was
    EXPECT_EQ(mode(base / "made"), 0700u);
    EXPECT_EQ(mode(base / "made/conf"), 0700u);
    EXPECT_EQ(mode(*dir), 0700u);
    EXPECT_TRUE(folders::ensure_config_dir("com.halvane.quorvel")); // once more, when it exists
    std::filesystem::remove_all(base);
}

// The page's call text: every character kept, a true reason for what cannot be taken.
TEST(CallText, NamesArgumentsAndReasons) {
    // The call object and its args object are two levels already, so a depth of 62 makes 64 levels
    // and is accepted, while 63 makes 65 and is refused.
    auto nested = [](int depth) {
        std::string text = "{\"cmd\":\"c\",\"args\":{\"k\":";
        for (int i = 0; i < depth; ++i)
            text += "[";
        text += "1";
        for (int i = 0; i < depth; ++i)
            text += "]";
        return text + "}}";
    };
    const std::string deep_reason = "The call's arguments are nested more than 64 levels deep";
    const std::string surrogate_reason = "The call's arguments hold a lone surrogate, which is not a character";
    struct Case {
        std::string text;
        std::string outcome; // the name, "|", the arguments as JSON ("bytes" for a byte body); or the reason
    };
    // The first two zero-byte cases need care: "list_dir\0x|{}" is given its length of 13, since a
    // plain literal would end at the zero. A cmd that is no string gives an empty name, and args
    // that are no object, or a text that is no object, give {}. A surrogate pair becomes one
    // four-byte character, a lone half is refused in values and in keys alike, and a doubled
    // backslash before ud800 is plain text.
    const Case cases[] = {
        {R"({"cmd":"list_dir","args":{"path":"/"}})", R"(list_dir|{"path":"/"})"},
        {R"({"cmd":"list_dir\u0000x","args":{}})", std::string("list_dir\0x|{}", 13)},
        {R"({"cmd":"c","args":{"path":"a\u0000b"}})", std::string("c|{\"path\":\"a\\u0000b\"}")},
        {R"({"cmd":"c","bytes":true})", "c|bytes"},
        {R"({"cmd":7,"args":[1]})", "|{}"},
        {R"("just text")", "|{}"},
        {R"({"cmd":"c","args":{"t":"\ud83d\ude00 pair"}})", "c|{\"t\":\"\xF0\x9F\x98\x80 pair\"}"},
        {nested(62), "c|{\"k\":" + std::string(62, '[') + "1" + std::string(62, ']') + "}"},
        {nested(63), deep_reason},
        {nested(50000), deep_reason},
        {R"({"cmd":"c","args":{"t":"\ud800 lone"}})", surrogate_reason},
        {R"({"cmd":"c","args":{"t":"end \udc00"}})", surrogate_reason},
        {R"({"cmd":"c","args":{"\ud83d":1}})", surrogate_reason},
        {R"({"cmd":"c","args":{"t":"\\ud800 is text"}})", "c|{\"t\":\"\\\\ud800 is text\"}"},
        {R"({"cmd":"c",)", "The call is not a JSON text (incomplete JSON)"},
    };
    // The outcome is one string for three results: the error's text, the name with its arguments,
    // or the name with "bytes" when args is empty. The message shows 60 characters of the call,
    // because one case holds 100,000 brackets.
    for (const auto& c : cases) {
        auto call = read_call(c.text);
        std::string outcome = !call ? call.error().message()
                              : call->args ? call->name + "|" + boost::json::serialize(*call->args)
                                           : call->name + "|bytes";
        EXPECT_EQ(outcome, c.outcome) << c.text.substr(0, 60);
    }
}

TEST(ErrorKind, CancelledSurvivesContext) {
    // Adding context puts "job: " in front of the text but must keep the kind, or callers that ask
    // is_cancelled would take a cancelled job for a failed one.
    auto error = Error::cancelled().with_context("job");
    EXPECT_TRUE(error.is_cancelled());
    EXPECT_EQ(error.message(), "job: cancelled");
    EXPECT_FALSE(Error("cancelled").is_cancelled()); // the text alone is not a cancel
}

TEST(WaitingAnswers, EachTextIsHandedOutOnceUnderAnUnguessableName) {
    WaitingAnswers waiting;
    // A set drops duplicates, so its size of 64 after the loop proves that no two names were
    // equal.
    std::set<std::string> names;
    for (int i = 0; i < 64; ++i) {
        auto name = waiting.put("text " + std::to_string(i));
        ASSERT_TRUE(name.has_value());
        EXPECT_EQ(name->size(), 32u);
        EXPECT_EQ(name->find_first_not_of("0123456789abcdef"), std::string::npos) << *name;
        names.insert(*name);
    }
    EXPECT_EQ(names.size(), 64u);

    // The length of 13 keeps the zero byte in the middle of the text. Built from the literal
    // alone, the string would stop at it, and the test could not show that an answer comes back
    // whole.
    auto name = *waiting.put(std::string("{\"big\":\0true}", 13));
    const std::optional<std::string> nothing;
    EXPECT_EQ(waiting.take("0123456789abcdef0123456789abcdef"), nothing);
    EXPECT_EQ(waiting.take(""), nothing);
    // A name must match in full: 31 of its 32 digits find nothing, and the failed attempt does not
    // use the text up, as the next line still gets it.
    EXPECT_EQ(waiting.take(name.substr(0, 31)), nothing);
    EXPECT_EQ(waiting.take(name), std::string("{\"big\":\0true}", 13));
    EXPECT_EQ(waiting.take(name), nothing) << "served a second time";
    // 64 texts from the loop and one more make 65, and one was taken. The misses above removed
    // nothing, so 64 remain.
    EXPECT_EQ(waiting.size(), 64u);

    waiting.clear();
    EXPECT_EQ(waiting.take(*names.begin()), nothing) << "kept for a page that has gone";
}

} // namespace
} // namespace qv
