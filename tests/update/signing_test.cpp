// The pieces an update is judged by: semantic versions, minisign keys and signatures, the feed.
#include "test_keys.hpp"
#include "update/feed.hpp"
#include "update/minisign.hpp"
#include "update/semver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace qv::update {
namespace {

using test::Hashing;
using test::SigningKey;

TEST(Semver, ReadsOnlyWholeVersions) {
    struct Case {
        const char* text;
        bool valid;
    };
    // The pairs mark the borders of the grammar. 18446744073709551615 is 2^64 - 1, the largest
    // number that fits 64 bits, and one more is refused instead of wrapping round. A leading zero
    // is refused in a number ("01.2.3") and in a numeric pre-release part ("1.2.3-01"), but
    // accepted after the plus sign ("+001").
    const Case cases[] = {
        {"0.9.22", true},         {"1.0.0-rc.1", true},
        {"1.0.0+build.5", true},  {"1.0.0-alpha+001", true},
        {"1.0.0-x-y.7.z-", true}, {"18446744073709551615.0.0", true},
        {"0.9", false},           {"0.9.22.1", false},
        {"01.2.3", false},        {"1.02.3", false},
        {"v1.2.3", false},        {"1.2.3-", false},
        {"1.2.3-01", false},      {"1.2.3+", false},
        {"1.2.3-a..b", false},    {"", false},
        {"1.2.-3", false},        {"18446744073709551616.0.0", false},
        {" 1.2.3", false},        {"1.2.3 ", false},
        {"1.2.3-a_b", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_version(c.text).has_value(), c.valid) << c.text;
}

// The list pins the rules that plain text comparison would break: 0.9.23 is below 0.9.100 and
// beta.2 below beta.11 because numbers compare as numbers, a pre-release is below its release,
// fewer pre-release parts are below more, and a numeric part is below a word (alpha.1 <
// alpha.beta).
TEST(Semver, OrdersVersionsByTheirPrecedence) {
    // Each is below the next.
    const char* ascending[] = {"0.9.21",      "0.9.22-rc.1",   "0.9.22",
                               "0.9.23",      "0.9.100",       "0.10.0",
                               "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                               "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                               "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                               "1.1.0",       "2.0.0"};
    // Only neighbours are compared, so a new version must be inserted at its exact place in the
    // list.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto low = parse_version(ascending[i]), high = parse_version(ascending[i + 1]);
        // An assertion rather than an expectation, since both results are dereferenced next.
        ASSERT_TRUE(low && high) << ascending[i];
        EXPECT_EQ(compare(*low, *high), std::strong_ordering::less)
            << ascending[i] << " < " << ascending[i + 1];
        // The swapped order is checked too, so a compare that answered "less" for both would fail.
        EXPECT_EQ(compare(*high, *low), std::strong_ordering::greater) << ascending[i + 1];
    }
    // What follows the plus sign has no part in precedence: two builds of one version are equal,
    // neither newer.
    EXPECT_EQ(compare(*parse_version("1.0.0+a"), *parse_version("1.0.0+b")), std::strong_ordering::equal);
}

// Returns a view, not a copy, so the text must outlive it. The length comes from the view, which
// lets NUL bytes inside the text count.
std::span<const std::byte> bytes_of(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

// Verifies `message` against the signature file and the key setting as the updater would.
Result<void> check(const std::string& key_setting, const std::string& signature_file,
                   std::string_view message) {
    // The key is read before the signature, so if both are malformed the key's error is the one
    // reported.
    auto key = TRY(minisign::parse_public_key(key_setting));
    auto signature = TRY(minisign::parse_signature(signature_file));
    return minisign::verify(key, signature, bytes_of(message));
}

// Counts lines from 0 and returns the line without its '\n'; a last line with no line end is
// returned whole. The text needs at least `index` line ends, because npos + 1 wraps to 0 and the
// search would start over at the first line.
std::string line_at(const std::string& text, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i)
        start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// Edits its own copy of the text, counting lines from 0 as line_at does. The range replaced stops
// before the '\n', so the other lines keep their places.
std::string replace_line(std::string text, std::size_t index, const std::string& line) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i)
        start = text.find('\n', start) + 1;
    auto end = text.find('\n', start);
    return text.replace(start, end - start, line);
}

TEST(Minisign, SignaturesVerifyOnlyForTheirFileAndKey) {
    const auto key = SigningKey::make();
    const auto stranger = SigningKey::make();
    // A different key pair under the same id: matching the id alone lets it through, so only the
    // signature check can refuse it. The stranger keeps its own id and gets the other error.
    auto impostor = SigningKey::make();
    impostor.id = key.id; // claims the trusted key's id
    // The explicit length carries the string past its NUL, where it would otherwise end. "\x7f" is
    // a literal of its own because the E after it is a hex digit and would be read into the
    // escape.
    const std::string file = std::string("\x7f"
                                         "ELF new program\0with a NUL",
                                         26);
    std::string flipped = file;
    // Changes one bit and keeps the length: the 'n' of "new" (0x6e) becomes 'o' (0x6f).
    flipped[5] ^= 0x01;

    const char* ok = "";
    const char* bad_signature = "the update file's signature does not verify";
    // The message is only a view, so `file` and `flipped` have to live as long as the cases.
    struct Case {
        const char* name;
        std::string signature_file;
        std::string_view message;
        const char* error;
    };
    const Case cases[] = {
        {"plain", key.sign(file, Hashing::Plain), file, ok},
        {"prehashed", key.sign(file, Hashing::Prehashed), file, ok},
        {"CR LF line ends",
         [&] {
             // The text is signed before its line ends change, so the signed trusted comment has
             // no CR. A parser that left the CR on that line would fail the comment's check.
             auto text = key.sign(file);
             std::string out;
             for (char c : text)
                 out += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return out;
         }(),
         file, ok},
        {"flipped byte, plain", key.sign(file, Hashing::Plain), flipped, bad_signature},
        {"flipped byte, prehashed", key.sign(file, Hashing::Prehashed), flipped, bad_signature},
        {"empty file for a signed one", key.sign(file), "", bad_signature},
        {"another key", stranger.sign(file), file,
         "the update is signed with a key this build does not trust"},
        {"another key with the trusted id", impostor.sign(file), file, bad_signature},
        {"trusted comment changed",
         replace_line(key.sign(file), 2, "trusted comment: timestamp:1700000000\tfile:other"), file,
         "the update file's trusted comment does not verify"},
        {"plain signature marked prehashed",
         [&] {
             auto text = key.sign(file, Hashing::Plain);
             auto packed = *minisign::decode_base64(line_at(text, 1));
             // The second byte names the algorithm: 'd' for a signature over the file itself, 'D'
             // for one over its hash. The signature bytes stay as they were, so verifying against
             // the hash must fail.
             packed[1] = 'D';
             return replace_line(text, 1, test::to_base64(packed));
         }(),
         file, bad_signature},
    };
    for (const auto& c : cases) {
        auto verified = check(key.setting(), c.signature_file, c.message);
        EXPECT_EQ(verified ? "" : verified.error().message(), c.error) << c.name;
    }
}

TEST(Minisign, MalformedKeysAndSignaturesAreRefused) {
    const auto key = SigningKey::make();
    // Signed over the same "x" that the loop checks, so each refusal comes from the malformed text
    // and not from a wrong message.
    const std::string signature = key.sign("x");
    const std::string key_line = line_at(key.public_key_file(), 1);
    auto packed_key = *minisign::decode_base64(key_line);

    const char* bad_key = "the update key of this build is not a minisign public key";
    // This is the parser's error, unlike the "does not verify" of the test above: these files are
    // refused before any verification.
    const char* bad_signature = "the update's signature is not a minisign signature";
    struct Case {
        const char* name;
        std::string key_setting;
        std::string signature_file;
        const char* error;
    };
    // A setting wrapped at 76 columns, as the base64 tool writes it, still reads.
    std::string wrapped = key.setting();
    // The step is 77 because each inserted line end takes a place itself: breaks go in at 76 and
    // 153, leaving 76 characters between them.
    for (std::size_t at = 76; at < wrapped.size(); at += 77)
        wrapped.insert(at, "\n");
    // A key setting is the base64 of the whole key file, so the key line alone is valid base64 yet
    // refused. The packed key has 42 bytes (2 algorithm, 8 id, 32 key), so 41 is one short. For
    // the three-line signature, rfind starts at size() - 2 to pass over a line end that closes the
    // file.
    const Case cases[] = {
        {"wrapped key setting", wrapped, signature, ""},
        {"key not base64", "not*base64", signature, bad_key},
        {"key file without comment", test::to_base64(key_line + "\n"), signature, bad_key},
        {"key line alone, not the file", key_line, signature, bad_key},
        {"key of another algorithm",
         test::to_base64("untrusted comment: k\n" + test::to_base64("EX" + packed_key.substr(2)) + "\n"),
         signature, bad_key},
        {"key too short",
         test::to_base64("untrusted comment: k\n" + test::to_base64(packed_key.substr(0, 41)) + "\n"),
         signature, bad_key},
        {"signature of three lines", key.setting(),
         signature.substr(0, signature.rfind('\n', signature.size() - 2) + 1), bad_signature},
        {"signature line not base64", key.setting(), replace_line(signature, 1, "@@@@"), bad_signature},
        {"no trusted comment", key.setting(), replace_line(signature, 2, "comment: x"), bad_signature},
        {"unknown signature algorithm", key.setting(),
         [&] {
             auto packed = *minisign::decode_base64(line_at(signature, 1));
             packed[1] = 'x';
             return replace_line(signature, 1, test::to_base64(packed));
         }(),
         bad_signature},
    };
    for (const auto& c : cases) {
        auto verified = check(c.key_setting, c.signature_file, "x");
        EXPECT_EQ(verified ? "" : verified.error().message(), c.error) << c.name;
    }
}

TEST(Feed, ReadsVersionNotesAndThePlatformsFile) {
    struct Case {
        const char* name;
        const char* json;
        const char* error; // empty when it reads
        const char* version;
        const char* notes;
        // False also for a feed that reads well but has no entry for the platform asked for, which
        // is no error.
        bool has_file;
    };
    // Unknown fields are ignored and missing notes read as empty, while a version that is missing
    // or not a string is refused. The "not valid JSON: " text ends in a colon because details may
    // follow it.
    const Case cases[] = {
        {"whole", R"({"version":"0.9.23","notes":"Faster","pub_date":"2025-01-01T00:00:00Z","extra":1,
                      "platforms":{"linux-x86_64":{"url":"https://h/a","signature":"c2ln"},
                                   "windows-x86_64":{"url":"https://h/b","signature":"c2ln"}}})",
         "", "0.9.23", "Faster", true},
        {"no notes", R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})", "",
         "1.0.0", "", true},
        {"other platforms only",
         R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})", "", "1.0.0", "",
         false},
        {"not JSON", "<html>", "the update feed is not valid JSON: ", "", "", false},
        {"not an object", R"(["0.9.23"])", "the update feed names no version", "", "", false},
        {"no version", R"({"notes":"x"})", "the update feed names no version", "", "", false},
        {"version a number", R"({"version":1})", "the update feed names no version", "", "", false},
        {"short version", R"({"version":"0.9"})", "the update feed's version is not a semantic version: 0.9",
         "", "", false},
        {"entry without signature", R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u"}}})",
         "the update feed's entry for linux-x86_64 needs a url and a signature", "", "", false},
    };
    for (const auto& c : cases) {
        // The platform is passed in, so the outcome does not depend on the machine running the
        // test.
        auto feed = parse_feed(c.json, "linux-x86_64");
        // Looks at the first character: an empty string starts with its closing NUL, which means
        // the feed should read.
        if (*c.error) {
            ASSERT_FALSE(feed) << c.name;
            EXPECT_TRUE(feed.error().message().starts_with(c.error))
                << c.name << ": " << feed.error().message();
            // A refused feed holds no value, so the checks below must not be reached.
            continue;
        }
        ASSERT_TRUE(feed) << c.name << ": " << feed.error().message();
        EXPECT_EQ(feed->version_text, c.version) << c.name;
        EXPECT_EQ(feed->notes, c.notes) << c.name;
        EXPECT_EQ(feed->file.has_value(), c.has_file) << c.name;
    }
}

} // namespace
} // namespace qv::update
