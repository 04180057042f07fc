// The viewer's file scheme: addresses, ranges, and which files are served.
#include "platform/asset_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace qv {
namespace {

using assets::RangeCheck;

TEST(AssetAddress, RoundTripsEveryByte) {
    // The samples mix a space and a multi-byte character, a literal percent sign, URI delimiters
    // with quotes and backslash, and the bytes 0xff and 0x01. A path is any byte sequence, so
    // 0xff, which is never valid UTF-8, must survive too.
    const std::string paths[] = {"/tmp/a b/ç%.png", "/x/#?&=+;\"'<>\\", "/odd\xff\x01name", "/plain/file.pdf"};
    for (const auto& path : paths) {
        std::string address = assets::address_of(path);
        // This prefix is 18 bytes long, which is why the search for forbidden characters starts at
        // offset 18.
        ASSERT_TRUE(address.starts_with("asset://localhost/")) << address;
        // Nothing that ends or splits a URI path survives unencoded.
        EXPECT_EQ(address.find_first_of(" #?\"'<>\\", 18), std::string::npos) << address;
        // Only the 17 bytes of scheme and host are cut off, so path_of gets the encoded path with
        // its leading slash.
        EXPECT_EQ(assets::path_of(address.substr(std::string("asset://localhost").size())), path);
    }
    EXPECT_EQ(assets::address_of("/a b"), "asset://localhost/a%20b");
}

TEST(AssetRanges, SingleRangesAgainstTheSize) {
    struct Case {
        std::optional<std::string_view> header;
        std::uint64_t size;
        RangeCheck check;
        std::uint64_t first, length;
    };
    // Both ends of a range are inclusive: 40-59 covers 59 - 40 + 1 = 20 bytes. A suffix range
    // counts back from the end, so -30 of 100 starts at 70, and -300 is cut to the whole file but
    // still answers as a part. The last row is the largest 64-bit value, which must count as past
    // the end and not wrap around.
    const Case cases[] = {
        {std::nullopt, 100, RangeCheck::Whole, 0, 100},
        {"bytes=0-9", 100, RangeCheck::Part, 0, 10},
        {"bytes=40-59", 100, RangeCheck::Part, 40, 20},
        {"bytes=90-", 100, RangeCheck::Part, 90, 10},
        {"bytes=90-500", 100, RangeCheck::Part, 90, 10}, // clipped at the end
        {"bytes=-30", 100, RangeCheck::Part, 70, 30},
        {"bytes=-300", 100, RangeCheck::Part, 0, 100},
        {"bytes=100-", 100, RangeCheck::Unsatisfiable, 0, 0}, // past the end
        {"bytes=0-", 0, RangeCheck::Unsatisfiable, 0, 0},
        {"bytes=-5", 0, RangeCheck::Unsatisfiable, 0, 0}, // no last bytes of an empty file
        {"bytes=-0", 100, RangeCheck::Unsatisfiable, 0, 0},
        {"bytes=9-3", 100, RangeCheck::Whole, 0, 100},  // nonsense: answered whole
        {"bytes=0-1,5-6", 100, RangeCheck::Whole, 0, 100},
        {"items=0-1", 100, RangeCheck::Whole, 0, 100},
        {"bytes=x-1", 100, RangeCheck::Whole, 0, 100},
        {"bytes=18446744073709551615-", 100, RangeCheck::Unsatisfiable, 0, 0},
    };
    for (const auto& c : cases) {
        auto [check, range] = assets::check_range(c.header, c.size);
        EXPECT_EQ(check, c.check) << (c.header ? *c.header : "<none>");
        // An unsatisfiable range has no bytes to describe, so the zeros in those rows are
        // placeholders and go uncompared.
        if (check != RangeCheck::Unsatisfiable) {
            EXPECT_EQ(range.first, c.first) << (c.header ? *c.header : "<none>");
            EXPECT_EQ(range.length, c.length) << (c.header ? *c.header : "<none>");
        }
    }
}

// Names are compared exactly, case included, and an absent header reads as an empty string.
std::string header(const assets::Response& r, const std::string& name) {
    for (const auto& [key, value] : r.headers)
        if (key == name)
            return value;
    return "";
}

// Reads just the answer's range from its open file, as a sender of the body would. A failed read
// gives an empty string and a short one a shorter string, so either shows up as a mismatch.
std::string body(const assets::Response& r) {
    std::string out(r.body_range.length, '\0');
    auto read = posix::read_full_at(r.file.get(), std::as_writable_bytes(std::span(out)), r.body_range.first);
    out.resize(read ? *read : 0);
    return out;
}

TEST(AssetServing, OnlyRegisteredRegularFiles) {
    auto dir = std::filesystem::temp_directory_path() / ("qv-asset-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string text = dir / "a.txt", page = dir / "p.html", fifo = dir / "pipe", other = dir / "other.txt";
    std::ofstream(text) << "0123456789";
    std::ofstream(page) << "<script>alert(1)</script>";
    std::ofstream(other) << "secret";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    assets::Allowed allowed;
    // The pipe and the folder are registered on purpose: their 403 below then comes from what they
    // are, not from a missing registration. Only other.txt stays out.
    for (const auto& p : {text, page, fifo, dir.string()})
        allowed.add(p);

    auto whole = assets::respond(allowed, text, std::nullopt);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(body(whole), "0123456789");
    EXPECT_EQ(header(whole, "Content-Length"), "10");
    EXPECT_EQ(header(whole, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(whole.content_type, "text/plain");

    auto first = assets::respond(allowed, text, "bytes=0-3");
    EXPECT_EQ(first.status, 206);
    EXPECT_EQ(body(first), "0123");
    EXPECT_EQ(header(first, "Content-Range"), "bytes 0-3/10");
    auto middle = assets::respond(allowed, text, "bytes=4-6");
    EXPECT_EQ(body(middle), "456");
    // Ten bytes end at offset 9, so 10 is the first start that cannot be served; the 416 answer
    // still tells the size.
    auto past = assets::respond(allowed, text, "bytes=10-");
    EXPECT_EQ(past.status, 416);
    EXPECT_EQ(header(past, "Content-Range"), "bytes */10");

    auto html = assets::respond(allowed, page, std::nullopt);
    EXPECT_EQ(html.content_type, "text/html");
    EXPECT_TRUE(header(html, "Content-Security-Policy").starts_with("sandbox; default-src 'none'"));
    EXPECT_EQ(header(whole, "Content-Security-Policy"), "");

    EXPECT_EQ(assets::respond(allowed, other, std::nullopt).status, 403);     // never opened in the viewer
    EXPECT_EQ(assets::respond(allowed, fifo, std::nullopt).status, 403);      // would hang a reader
    EXPECT_EQ(assets::respond(allowed, dir.string(), std::nullopt).status, 403);
    // A path that is neither registered nor present gets the same 403, so the answer does not
    // reveal whether a file exists.
    EXPECT_EQ(assets::respond(allowed, text + "x", std::nullopt).status, 403);
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace qv
