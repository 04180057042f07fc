// The bridge token and settings file: defaults, wrong types, token lifetime and the file's bytes.
#include "rescue/bridge_file.hpp"

#include "../fs/fixture.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>

namespace qv {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// A fixed time in milliseconds, passed in place of the clock so that token ages are exact.
constexpr std::uint64_t kNow = 1'800'000'000'000;

// The whole text must be 32 lower-case hex digits. The stored token "abc" used below cannot pass,
// so this tells a fresh token from a kept one.
bool is_new_token(const std::string& token) {
    return std::regex_match(token, std::regex("[0-9a-f]{32}"));
}

TEST(BridgeFile, ReadsSettingsWithTheirDefaults) {
    struct Case {
        const char* content; // nullptr: no file
        bool autostart;
        std::uint16_t port;
    };
    // Integers outside the port range are clamped: 70000 becomes 65535 and -5 becomes 0. A number
    // with a fraction or exponent falls back to 0 even when its value is whole, and so does an
    // integer too large for 64 bits. Autostart is on unless the file holds a real false. A file
    // that is not exactly one JSON object gives the defaults throughout, even if a readable
    // setting stands before the stray text.
    const Case cases[] = {
        {nullptr, true, 0},
        {R"({"autostart":false,"port":8787})", false, 8787},
        {R"({"port":70000})", true, 65535},
        {R"({"port":65535})", true, 65535},
        {R"({"port":-5})", true, 0},
        {R"({"port":-0})", true, 0},
        {R"({"port":8787.0})", true, 0},
        {R"({"port":8.787e3})", true, 0},
        {R"({"port":"8787"})", true, 0},
        {R"({"port":99999999999999999999999})", true, 0},
        {R"({"autostart":"false"})", true, 0},
        {R"({"autostart":0})", true, 0},
        {R"({"autostart":null})", true, 0},
        {"", true, 0},
        {"not json", true, 0},
        {R"([{"autostart":false}])", true, 0},
        {"5", true, 0},
        {"null", true, 0},
        {R"({"autostart":false} x)", true, 0},
        {"\xff{\"autostart\":false}", true, 0},
        {" \n{\"autostart\":false,\"port\":1}\t", false, 1},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.content)
            write_file(dir / "bridge-token.json", c.content);
        auto settings = read_bridge_settings(dir.path());
        EXPECT_EQ(settings.autostart, c.autostart) << (c.content ? c.content : "no file");
        EXPECT_EQ(settings.port, c.port) << (c.content ? c.content : "no file");
    }
}

TEST(BridgeFile, EachWriterKeepsTheOtherKeysInByteOrder) {
    TempDir dir;
    // Neither level of this folder exists yet; storing the token has to create both.
    auto folder = dir / "new/com.halvane.quorvel";
    auto path = folder + "/bridge-token.json";

    auto token = ensure_bridge_token(folder, kNow);
    ASSERT_TRUE(token);
    EXPECT_TRUE(is_new_token(*token)) << *token;
    EXPECT_EQ(read_file(path), R"({"issued_ms":1800000000000,"token":")" + *token + R"("})");
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask takes in the set-id and sticky bits as well, so the modes are compared in full.
    // Folder and file are open to their owner only, as the file holds the token.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // Writing the settings must carry the token and its time of issue over, or clients holding
    // that token would be turned away.
    ASSERT_TRUE(write_bridge_settings(folder, {.autostart = false, .port = 8788}));
    EXPECT_EQ(read_file(path),
              R"({"autostart":false,"issued_ms":1800000000000,"port":8788,"token":")" + *token + R"("})");

    // Upper case sorts before lower case in byte order, so "Extra" comes first. Objects nested
    // inside arrays are sorted too, while the array keeps its own order.
    write_file(path,
               R"({"zeta":[1,{"b":2,"a":1}],"token":"abc","Extra":"é","issued_ms":5,"autostart":true})");
    ASSERT_TRUE(write_bridge_settings(folder, {.autostart = true, .port = 0}));
    EXPECT_EQ(
        read_file(path),
        R"({"Extra":"é","autostart":true,"issued_ms":5,"port":0,"token":"abc","zeta":[1,{"a":1,"b":2}]})");

    // Content that is not an object has no keys to carry over, so it is replaced by the two
    // settings and the write still succeeds.
    for (const char* not_an_object : {"[1,2]", "7", "null", "", "{oops"}) {
        write_file(path, not_an_object);
        ASSERT_TRUE(write_bridge_settings(folder, {.autostart = true, .port = 1}));
        EXPECT_EQ(read_file(path), R"({"autostart":true,"port":1})") << not_an_object;
    }
}

TEST(BridgeFile, KeepsAStoredTokenForNinetyDaysWhateverItsForm) {
    struct Case {
        const char* name;
        std::string content;
        bool kept;
    };
    auto issued = [](std::uint64_t ms) {
        return R"({"token":"abc","issued_ms":)" + std::to_string(ms) + "}";
    };
    // The limit is inclusive: an age of exactly kTokenLifetimeMs keeps the token, one millisecond
    // more replaces it. A time of issue later than now counts as fresh. The time must be a
    // non-negative whole number, so a fraction, a minus sign or a text makes a new token, as does
    // a missing time.
    const Case cases[] = {
        {"short token, fresh", issued(kNow - 1000), true},
        {"exactly 90 days", issued(kNow - kTokenLifetimeMs), true},
        {"a millisecond more", issued(kNow - kTokenLifetimeMs - 1), false},
        {"issued in the future", issued(kNow + 1'000'000), true},
        {"empty token", R"({"token":"","issued_ms":1800000000000})", false},
        {"token not a text", R"({"token":123,"issued_ms":1800000000000})", false},
        {"no time of issue", R"({"token":"abc"})", false},
        {"time with a fraction", R"({"token":"abc","issued_ms":1800000000000.0})", false},
        {"negative time", R"({"token":"abc","issued_ms":-1})", false},
        {"time as text", R"({"token":"abc","issued_ms":"1800000000000"})", false},
        {"not JSON", "{token", false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto path = dir / "bridge-token.json";
        write_file(path, c.content);
        auto token = ensure_bridge_token(dir.path(), kNow);
        ASSERT_TRUE(token) << c.name;
        if (c.kept) {
            EXPECT_EQ(*token, "abc") << c.name;
            EXPECT_EQ(read_file(path), c.content) << c.name; // not written
            continue;
        }
        EXPECT_TRUE(is_new_token(*token)) << c.name << ": " << *token;
        // The file must hold the very token that was answered; otherwise the next start would hand
        // out a different one.
        auto object = read_bridge_file(dir.path());
        EXPECT_EQ(object.at("token").as_string(), *token) << c.name;
        // as_uint64 does not convert, so the number also has to come back held as unsigned.
        EXPECT_EQ(object.at("issued_ms").as_uint64(), kNow) << c.name;
    }
}

TEST(BridgeFile, MakesADifferentTokenEachTimeAndAnswersItWhenItCannotBeStored) {
    TempDir dir;
    // A regular file stands where the folder should be, so creating anything below it fails for
    // every user, root included.
    write_file(dir / "blocker", "");
    testing::internal::CaptureStderr();
    auto first = ensure_bridge_token(dir / "blocker", kNow);
    // Nothing could be stored by the first call, so the second has no token to find and must make
    // another.
    auto second = ensure_bridge_token(dir / "blocker", kNow);
    auto said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(is_new_token(*first) && is_new_token(*second));
    EXPECT_NE(*first, *second);
    // The slash binds tighter than the plus, so the path is joined first and then put after the
    // message.
    EXPECT_NE(said.find("rescue: could not save " + dir / "blocker/bridge-token.json: "), std::string::npos)
        << said;
    EXPECT_EQ(read_file(dir / "blocker"), "");

    // With the real clock the fresh token is stored and then kept.
    auto stored = ensure_bridge_token(dir.path());
    ASSERT_TRUE(stored);
    // A failed call turns into the empty text here and shows up as a mismatch.
    EXPECT_EQ(ensure_bridge_token(dir.path()).value_or(""), *stored);
}

TEST(BridgeFile, WritesHexAndComparesTokensWhole) {
    // Starts with text already in it, as the digits are to be appended, not to replace it. Each
    // byte gives two digits, so 0x0a is "0a" and 0x00 is "00".
    std::string text = "x";
    append_hex(Bytes{0x0a, 0xff, 0x00, 0x10, 0x9b}, text);
    EXPECT_EQ(text, "x0aff00109b");

    struct Case {
        std::string_view bridge, given;
        bool matches;
    };
    // The differences sit in the first character, the last one, the case and the length. The
    // doubled token repeats the right characters throughout and differs in length alone. Two equal
    // tokens match at any length except zero: an empty bridge token accepts nothing.
    const Case cases[] = {
        {"0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef", true},
        {"0123456789abcdef0123456789abcdef", "1123456789abcdef0123456789abcdef", false},
        {"0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdee", false},
        {"0123456789abcdef0123456789abcdef", "0123456789ABCDEF0123456789ABCDEF", false},
        {"0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcde", false},
        {"0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef0", false},
        {"0123456789abcdef0123456789abcdef",
         "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", false},
        {"0123456789abcdef0123456789abcdef", "", false},
        {"abc", "abc", true},
        {"", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(token_matches(c.bridge, c.given), c.matches) << c.bridge << " / " << c.given;
}

} // namespace
} // namespace qv
