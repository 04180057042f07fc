// The media check: whole files verify, files cut short anywhere never do, and only regular files are read.
#include "../fs/fixture.hpp"

#include "rescue/media.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>

namespace qv::rescue {
namespace {

using test::TempDir;
using namespace std::string_literals;

// Returns the raw bytes, zero bytes included, so the tests can cut, pad and measure them.
std::string fixture(const std::string& name) {
    return test::read_file(std::string(QV_MEDIA_FIXTURES) + "/" + name);
}

// Most significant byte first, as ISO media boxes store numbers: be32(258) gives 00 00 01 02. The
// braces build a four-character string, so zero bytes count.
std::string be32(std::uint32_t value) {
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

// Least significant byte first, the order RIFF headers use: le32(4) gives 04 00 00 00.
std::string le32(std::uint32_t value) {
    return {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
}

// The size field counts its own 4 bytes and the 4 of the type, so an empty body gives a size of 8.
// The type must be four characters long for the size to be right.
std::string box(const std::string& type, const std::string& body) {
    return be32(std::uint32_t(8 + body.size())) + type + body;
}

// A brand followed by a zero minor version and no compatible brands. With a four-letter brand the
// box is 16 bytes long.
std::string ftyp(const std::string& brand) {
    return box("ftyp", brand + be32(0));
}

// The item's own size, a link's or a folder's included.
std::uint64_t own_size(const std::string& path) {
    // lstat looks at a link itself and not at its target. A failed call gives the largest 64-bit
    // value, which no reported size will equal.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? std::uint64_t(info.st_size) : ~0ULL;
}

// Joins format, verdict and detail so that one comparison checks the three and a failure prints
// them together.
std::string describe(const MediaReport& report) {
    return report.format + " " + std::string(verdict_name(report.verdict)) + " \"" + report.detail + "\"";
}

// One sample file with the format name the check must report for it.
struct Fixture {
    std::string name;
    std::string format;
    // Whether some cut of the file would pass the bare rule of its format (the marker pair anywhere, a
    // last byte of 3B, top-level boxes that walk to the end with a payload box): the trap the walk avoids.
    bool has_trap;
};

// The PNG and WebP entries are false because bare_rule_passes has no rule for those formats.
const Fixture kFixtures[] = {
    {"photo.jpg", "jpeg", true},    {"progressive.jpg", "jpeg", false}, {"restart.jpg", "jpeg", false},
    {"image.png", "png", false},    {"anim.gif", "gif", true},          {"image.webp", "webp", false},
    {"image.heic", "heic", true},   {"image.avif", "avif", true},       {"moov-first.mp4", "mp4", true},
    {"moov-last.mp4", "mp4", true}, {"clip.mov", "mov", true},
};

// What the format's bare rule says of a file cut to `content`.
bool bare_rule_passes(const std::string& format, const std::string& content, const std::string& path) {
    // Accepts a thumbnail's end marker inside the metadata as readily as the photo's own.
    if (format == "jpeg")
        return content.find("\xFF\xD9") != std::string::npos;
    // 3B is the semicolon, which can also turn up as the last byte of a cut inside image data.
    if (format == "gif")
        return !content.empty() && content.back() == ';';
    if (format == "heic" || format == "avif" || format == "mp4" || format == "mov") {
        // Walks the file on disk, not `content`, so the caller must already have cut the file at
        // `path` to the same length.
        int fd = ::open(path.c_str(), O_RDONLY);
        auto walk = walk_top_boxes(fd, content.size());
        ::close(fd);
        // The walk is tested first because it may hold an error instead of a result.
        return walk && walk->complete && has_payload_box(walk->box_types);
    }
    return false;
}

TEST(MediaCheck, WholeFixturesVerify) {
    for (const auto& f : kFixtures) {
        std::string path = std::string(QV_MEDIA_FIXTURES) + "/" + f.name;
        std::uint64_t size = fixture(f.name).size();
        // Checks once with no known size and once with the exact size. With no tolerance given,
        // the size has to match to the byte.
        for (auto expected : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(size)}) {
            auto report = verify_media_file(path, expected, std::nullopt);
            EXPECT_EQ(describe(report), f.format + " Ok \"\"") << f.name;
            EXPECT_EQ(report.bytes, size) << f.name;
            EXPECT_EQ(report.expected_bytes, expected) << f.name;
            EXPECT_TRUE(report.safe_to_delete_source) << f.name;
        }
    }
}

// Every byte count short of the whole file, the cut just after an embedded thumbnail's end marker and
// the cuts at box boundaries among them.
TEST(MediaCheck, NoFixtureCutShortVerifies) {
    TempDir dir;
    for (const auto& f : kFixtures) {
        std::string content = fixture(f.name);
        std::string path = dir / f.name;
        // Written once per fixture; the loop then only shortens it in place.
        test::write_file(path, content);
        std::size_t traps = 0;
        // Runs from long to short because truncate would fill a longer length with zero bytes
        // instead of the original data. Length 0 is left out; an empty file has its own case in a
        // later test.
        for (std::size_t cut = content.size() - 1; cut > 0; --cut) {
            ASSERT_EQ(::truncate(path.c_str(), off_t(cut)), 0);
            // The whole file's size serves as both expected size and tolerance, so the missing
            // bytes stay within the tolerance and only the structure can fail the file.
            auto report = verify_media_file(path, content.size(), content.size());
            ASSERT_NE(report.verdict, Verdict::Ok) << f.name << " cut to " << cut;
            EXPECT_FALSE(report.safe_to_delete_source);
            // A shorter piece may lack the bytes that identify its format, so there only the
            // absence of Ok is required. From 16 bytes on, format and verdict are both fixed.
            if (cut >= 16) {
                ASSERT_EQ(report.verdict, Verdict::Truncated) << f.name << " cut to " << cut;
                ASSERT_EQ(report.format, f.format) << f.name << " cut to " << cut;
            }
            // Adds 1 when the bare rule would have accepted this cut.
            traps += bare_rule_passes(f.format, content.substr(0, cut), path);
        }
        // Guards the test data itself: if a replaced fixture no longer contained its trap, the
        // loop above would prove less without failing.
        EXPECT_EQ(traps > 0, f.has_trap) << f.name << ": " << traps << " cuts pass the bare rule";
    }
}

// A photo larger than the read window, with comment segments that hold marker pairs and scan data whose
// stuffed bytes and restart markers straddle the windows' edges.
TEST(MediaCheck, LargeJpegAcrossReadWindows) {
    // The edge cases below depend on this value: pairs are placed across its first and second
    // multiple.
    constexpr std::size_t kWindow = 262144;
    std::string photo = "\xFF\xD8"s;
    std::vector<std::size_t> segment_ends;
    for (int i = 0; i < 3; ++i) {
        // Replacing two bytes with two keeps the length at 0xFFF0. The filler is D9, the second
        // half of an end marker, so a reader that loses its place soon finds a false one.
        std::string comment = std::string(0xFFF0, '\xD9').replace(100, 2, "\xFF\xD9");
        // The length field counts its own two bytes: 0xFFF0 + 2 = 0xFFF2. Each segment thus takes
        // 65524 bytes with its marker, and the three end at 65526, 131050 and 196574, before the
        // first window edge.
        photo += "\xFF\xFE"s + char(0xFF) + char(0xF2) + comment;
        segment_ends.push_back(photo.size());
    }
    // A start-of-scan header whose length of 8 covers the rest of the literal. The s suffix keeps
    // the zero bytes, which would otherwise end the string.
    photo += "\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00"s;
    // A fixed seed gives the same scan data in each run, so a failing cut can be repeated.
    std::uint32_t state = 12345;
    while (photo.size() < 2 * kWindow + 70000) {
        std::size_t at = photo.size();
        // Single-byte steps lead up to both edges, so `at` does reach these exact values. The pair
        // added at 262143 has its FF in the first window and its zero in the second.
        if (at == kWindow - 1 || at % 1000 == 0) {
            photo += "\xFF"s + '\0'; // a stuffed byte, one of them split over the first edge
        } else if (at == 2 * kWindow - 1) {
            photo += "\xFF\xD3"; // a restart marker split over the second edge
        } else {
            state = state * 1103515245 + 12345;
            // Capped at FE so that chance never produces an FF; the FF bytes in the scan data are
            // then just the ones placed on purpose.
            photo += char(std::min<std::uint32_t>((state >> 16) & 0xFF, 0xFE));
        }
    }
    photo += "\xFF\xFF\xD9"; // fill before the end marker
    // Confirms that the split pairs landed where intended; a change to the segments or the loop
    // could otherwise move them off the edges unnoticed.
    ASSERT_EQ(std::uint8_t(photo[kWindow - 1]), 0xFF);
    ASSERT_EQ(std::uint8_t(photo[2 * kWindow]), 0xD3);

    TempDir dir;
    std::string path = dir / "large.jpg";
    test::write_file(path, photo);
    EXPECT_EQ(describe(verify_media_file(path, std::nullopt, std::nullopt)), "jpeg Ok \"\"");

    // The set drops duplicates and sorts the cuts. A cut at a segment's end leaves a file in which
    // each segment is complete but no scan follows.
    std::set<std::size_t> cuts(segment_ends.begin(), segment_ends.end());
    // Seven lengths around each edge, so a pair is cut before, between and after its two bytes.
    for (std::size_t edge : {kWindow, 2 * kWindow})
        for (std::size_t near = edge - 3; near <= edge + 3; ++near)
            cuts.insert(near);
    for (std::size_t cut = 16; cut < photo.size(); cut += 4093)
        cuts.insert(cut);
    // These two cuts leave the fill bytes FF FF and then a single FF at the end, neither of which
    // may count as an end marker.
    cuts.insert(photo.size() - 1);
    cuts.insert(photo.size() - 2);
    // Walks from the largest cut down, since truncating can only take data away.
    for (auto cut = cuts.rbegin(); cut != cuts.rend(); ++cut) {
        ASSERT_EQ(::truncate(path.c_str(), off_t(*cut)), 0);
        EXPECT_EQ(describe(verify_media_file(path, std::nullopt, std::nullopt)),
                  "jpeg Truncated \"no end-of-image marker: the download stopped early\"")
            << "cut to " << *cut;
    }
}

TEST(MediaCheck, SignaturesAndStructures) {
    const std::string png_signature = "\x89PNG\r\n\x1A\n";
    // A PNG's closing chunk: zero length, type and checksum, 12 bytes in all. The case with a
    // wrong checksum keeps the first 8 and changes the last byte.
    const std::string png_end = "\0\0\0\0IEND\xAE\x42\x60\x82"s;
    // An index box with no tracks. It points at no data, so it satisfies the need for an index
    // without adding any range to check.
    const std::string movie = box("moov", "");
    // The content is a complete file built by hand, so a case isolates one rule of one format.
    struct Case {
        std::string content;
        std::string expected; // format, verdict and detail
    };
    // In the first accepted JPEG the segment length 4 covers itself and one FF D9, so only the
    // second pair ends the photo. In the GIF ending in 3B, a data block declares 2 bytes but holds
    // one, so that 3B is data. RIFF sizes leave out the first 8 bytes: 4 + 8 = 12. Brands are
    // case-sensitive, and a brand cut to "hei" still counts as heic while "he" falls back to mp4.
    // Box size 1 announces a 64-bit size, where 12 is less than the 16-byte header; size 0 runs to
    // the end of the file.
    const Case cases[] = {
        {"\xFF", "unknown Unknown \"not a recognised image or video format\""},
        {"\xFF\xD8", "unknown Unknown \"not a recognised image or video format\""},
        {"hello, world", "unknown Unknown \"not a recognised image or video format\""},
        {"\xFF\xD8\xFF", "jpeg Truncated \"no end-of-image marker: the download stopped early\""},
        // A segment that claims more than the file holds, and a marker pair inside a segment.
        {"\xFF\xD8\xFF\xE1\x00\x06\xFF\xD9\x00\x00"s,
         "jpeg Truncated \"no end-of-image marker: the download stopped early\""},
        {"\xFF\xD8\xFF\xE1\x00\x04\xFF\xD9\xFF\xD9"s, "jpeg Ok \"\""},
        // Stray bytes between segments are skipped to the next marker.
        {"\xFF\xD8\xFF\xE1\x00\x02\x00\x17\xFF\xD9"s, "jpeg Ok \"\""},
        {"\xFF\xD8\xFF\xE1\x00\x02\x00\x17\xFF"s,
         "jpeg Truncated \"no end-of-image marker: the download stopped early\""},
        {png_signature + png_end, "png Ok \"\""},
        {png_signature + png_end.substr(0, 8) + "\xAE\x42\x60\x83", // a wrong CRC
         "png Truncated \"missing IEND chunk: the download stopped early\""},
        {"GIF89a", "gif Truncated \"missing trailer byte\""},
        {"GIF87a\x01\x00\x01\x00\x00\x00\x00;"s, "gif Ok \"\""},
        // 3B as the last byte, inside an image's data.
        {"GIF89a\x01\x00\x01\x00\x00\x00\x00,\0\0\0\0\x01\0\x01\0\0\x02\x02\x3B"s,
         "gif Truncated \"missing trailer byte\""},
        {"RIFF"s + le32(4) + "WEBP", "webp Ok \"\""},
        {"RIFF"s + le32(4) + "WEBP" + "x", "webp Truncated \"RIFF header declares 12 bytes, file holds 13\""},
        {"RIFF"s + le32(4) + "WEBQ", "unknown Unknown \"not a recognised image or video format\""},
        {ftyp("qt  ") + box("free", ""), "mov Truncated \"no media payload box present\""},
        {ftyp("heix") + box("free", ""), "heic Truncated \"no media payload box present\""},
        {ftyp("mif1") + box("free", ""), "heic Truncated \"no media payload box present\""},
        {ftyp("avis") + box("free", ""), "avif Truncated \"no media payload box present\""},
        {ftyp("avif") + box("free", ""), "avif Truncated \"no media payload box present\""},
        {ftyp("isom") + box("free", ""), "mp4 Truncated \"no media payload box present\""},
        {ftyp("M4V ") + box("free", ""), "mp4 Truncated \"no media payload box present\""},
        {ftyp("HEIC") + box("free", ""), "mp4 Truncated \"no media payload box present\""},
        {be32(8) + "ftyp", "mp4 Truncated \"no media payload box present\""},
        {be32(11) + "ftyphei", "heic Truncated \"no media payload box present\""},
        {be32(10) + "ftyphe", "mp4 Truncated \"no media payload box present\""},
        {ftyp("isom") + "abc", "mp4 Truncated \"stray 3 bytes after the last box\""},
        {ftyp("isom") + be32(5) + "abcd", "mp4 Truncated \"box 'abcd' declares an impossible size\""},
        {ftyp("isom") + be32(1) + "abcd" + be32(0) + be32(12),
         "mp4 Truncated \"box 'abcd' declares an impossible size\""},
        {ftyp("isom") + be32(1) + "mdat" + "\0\0"s,
         "mp4 Truncated \"file ended inside a 64-bit box header\""},
        {ftyp("isom") + be32(100) + "mdat" + std::string(12, 'x'),
         "mp4 Truncated \"box 'mdat' claims 100 bytes but only 20 remain\""},
        {ftyp("isom") + be32(7) + "\xC3(ab",
         "mp4 Truncated \"box '\xEF\xBF\xBD(ab' declares an impossible size\""},
        // The index must be there: media data alone cannot be played back.
        {ftyp("isom") + movie + be32(0) + "mdat" + "frames", "mp4 Ok \"\""},
        {ftyp("isom") + be32(0) + "mdat" + "frames",
         "mp4 Truncated \"no 'moov' box: the download stopped early\""},
        {ftyp("heic") + be32(0) + "mdat", "heic Truncated \"no 'meta' box: the download stopped early\""},
        {ftyp("heic") + box("meta", "\0\0\0\0"s), "heic Ok \"\""},
    };
    TempDir dir;
    std::string path = dir / "file";
    for (const auto& c : cases) {
        test::write_file(path, c.content);
        auto report = verify_media_file(path, std::nullopt, std::nullopt);
        // The content is binary, so a failure prints it in escaped form.
        EXPECT_EQ(describe(report), c.expected) << testing::PrintToString(c.content);
        // The size is reported for unrecognised and damaged content too.
        EXPECT_EQ(report.bytes, c.content.size());
    }
}

// A movie whose index points past the data the file holds, however the top-level boxes look.
TEST(MediaCheck, IndexPointsPastTheEnd) {
    // Puts four zero bytes, the version and flags, ahead of the body.
    auto full_box = [](const std::string& type, const std::string& body) {
        return box(type, be32(0) + body);
    };
    // One track of two chunks: the first of 2 samples, the second of 1; sample sizes 3, 4 and 5.
    auto movie = [&](std::uint32_t first, std::uint32_t second, const std::string& offsets_type) {
        // co64 entries are 8 bytes wide, so a zero high half precedes each offset. That makes the
        // table 8 bytes longer than with stco and moves the media data by as much.
        std::string offsets = offsets_type == "stco" ? be32(first) + be32(second)
                                                     : be32(0) + be32(first) + be32(0) + be32(second);
        // The stsc entries read: from chunk 1 two samples each, from chunk 2 one. The leading zero
        // in stsz says that sizes are listed one by one. Chunk one is therefore 3 + 4 = 7 bytes
        // long and chunk two 5.
        std::string table =
            full_box(offsets_type, be32(2) + offsets) +
            full_box("stsc", be32(2) + be32(1) + be32(2) + be32(1) + be32(2) + be32(1) + be32(1)) +
            full_box("stsz", be32(0) + be32(3) + be32(3) + be32(4) + be32(5));
        // The sample tables count only at this depth, so the check has to descend through each of
        // these containers.
        return box("moov", box("trak", box("mdia", box("minf", box("stbl", table)))));
    };
    // Items in the file: base offset 0, one extent per item; offset and length 4 bytes each.
    auto meta = [&](std::uint32_t offset, std::uint32_t length) {
        // sizes, item count, item id, data reference, extent count, the extent
        std::string locations =
            "\x44\x00"s + "\x00\x01"s + "\x00\x07"s + "\x00\x00"s + "\x00\x01"s + be32(offset) + be32(length);
        // The handler box comes first, so the location table must be searched for among its
        // siblings.
        return full_box("meta", box("hdlr", std::string(20, '\0')) + full_box("iloc", locations));
    };
    const std::string head = ftyp("isom");
    // The offsets depend on the length of the box that holds them. Measuring with zeros settles
    // this, because the values do not change the length.
    const std::size_t movie_size = movie(0, 0, "stco").size();
    // Here 16 + 136 + 8 = 160: the type box, the index and the media box's own header.
    const std::size_t data_at = head.size() + movie_size + 8;
    struct Case {
        std::string content;
        std::string expected;
    };
    // Holds no format name, so the movie and the image cases can share it.
    const std::string past_end =
        "Truncated \"media data runs past the end of the file: the download stopped early\"";
    // With data at 160 the chunks cover 160 to 166 and 167 to 171, which 12 bytes just hold; 11
    // bytes, or a second chunk starting at 168, fall one byte short. The co64 cases add 8 for the
    // longer table. In the image cases the data starts after the type box, the meta box and an
    // 8-byte header, so a length of 4 fits "abcd" and 5 does not. An extent at offset 0 lies
    // inside the file and passes.
    const Case cases[] = {
        // 12 bytes of media data: chunks of 7 and 5 bytes.
        {head + movie(data_at, data_at + 7, "stco") + box("mdat", std::string(12, 'm')), "mp4 Ok \"\""},
        {head + movie(data_at, data_at + 7, "stco") + box("mdat", std::string(11, 'm')), "mp4 " + past_end},
        {head + movie(data_at, data_at + 8, "stco") + box("mdat", std::string(12, 'm')), "mp4 " + past_end},
        // Cut just after the index: the top-level boxes walk to the end.
        {head + movie(data_at, data_at + 7, "stco"), "mp4 " + past_end},
        {head + movie(data_at + 8, data_at + 15, "co64") + box("mdat", std::string(12, 'm')), "mp4 Ok \"\""},
        {head + movie(data_at + 8, data_at + 16, "co64") + box("mdat", std::string(12, 'm')),
         "mp4 " + past_end},
        // A last box that runs to the end of the file still has to hold what the index points at.
        {head + movie(data_at, data_at + 7, "stco") + be32(0) + "mdat" + std::string(11, 'm'),
         "mp4 " + past_end},
        {head +
             box("moov", box("trak", box("mdia", box("minf", box("stbl", full_box("stco", be32(1) + be32(0)) +
                                                                             box("stsz", "\0\0"s)))))) +
             box("mdat", ""),
         "mp4 Truncated \"box 'stsz' is damaged\""},
        {ftyp("heic") + meta(0, 8), "heic Ok \"\""},
        {ftyp("heic") + meta(ftyp("heic").size() + meta(0, 0).size() + 8, 4) + box("mdat", "abcd"),
         "heic Ok \"\""},
        {ftyp("heic") + meta(ftyp("heic").size() + meta(0, 0).size() + 8, 5) + box("mdat", "abcd"),
         "heic " + past_end},
        {ftyp("heic") + meta(ftyp("heic").size() + meta(0, 0).size() + 8, 4), "heic " + past_end},
        {ftyp("heic") + box("meta", be32(0) + box("iloc", "\0\0\0\0\x44"s)),
         "heic Truncated \"box 'iloc' is damaged\""},
    };
    TempDir dir;
    std::string path = dir / "file";
    for (const auto& c : cases) {
        test::write_file(path, c.content);
        EXPECT_EQ(describe(verify_media_file(path, std::nullopt, std::nullopt)), c.expected)
            << testing::PrintToString(c.content);
    }
}

TEST(MediaCheck, ReportsASizeMismatchOnlyBeyondTheTolerance) {
    // The photo with zero bytes after its end marker, to reach any size.
    std::string photo = fixture("photo.jpg");
    // Ends before the actual size, which the cases append together with the difference.
    const std::string mismatch = "jpeg SizeMismatch \"expected about 1000000 bytes, got ";
    struct Case {
        std::size_t size;
        std::optional<std::uint64_t> expected, tolerance;
        std::string report;
    };
    // The tolerance is inclusive in both directions: 51000 off passes and 51001 fails. No
    // tolerance acts like 0, and without an expected size the tolerance has no effect. The last
    // case guards against overflow: 100 plus the largest 64-bit value wraps to 99, and a limit
    // worked out that way would reject the photo.
    const Case cases[] = {
        {1051000, 1000000, 51000, "jpeg Ok \"\""},
        {1051001, 1000000, 51000, mismatch + "1051001 (off by 51001)\""},
        {949000, 1000000, 51000, "jpeg Ok \"\""},
        {948999, 1000000, 51000, mismatch + "948999 (off by 51001)\""},
        {1000000, 1000000, std::nullopt, "jpeg Ok \"\""},
        {1000001, 1000000, std::nullopt, mismatch + "1000001 (off by 1)\""},
        {999999, 1000000, 0, mismatch + "999999 (off by 1)\""},
        {5000, std::nullopt, 3, "jpeg Ok \"\""},
        {photo.size(), 100, std::uint64_t(-1), "jpeg Ok \"\""},
    };
    TempDir dir;
    std::string path = dir / "photo.jpg";
    for (const auto& c : cases) {
        // Zero bytes after the end marker do not spoil the verdict. The photo must not be larger
        // than the smallest size listed, 5000, or this unsigned subtraction would wrap.
        std::string content = photo + std::string(c.size - photo.size(), '\0');
        test::write_file(path, content);
        auto report = verify_media_file(path, c.expected, c.tolerance);
        EXPECT_EQ(describe(report), c.report) << c.size;
        EXPECT_EQ(report.bytes, c.size);
        EXPECT_EQ(report.expected_bytes, c.expected);
        // Only an Ok verdict may allow the source to be deleted; a complete photo of the wrong
        // size does not.
        EXPECT_EQ(report.safe_to_delete_source, report.verdict == Verdict::Ok);
    }
    // A file cut short or not recognised never reports a size mismatch.
    test::write_file(path, photo.substr(0, 600));
    // An expected size of 10 with no tolerance would fail here as well, so this fixes the order:
    // the structure is judged before the size.
    EXPECT_EQ(verify_media_file(path, 10, 0).verdict, Verdict::Truncated);
    test::write_file(path, "plain text, not a photo");
    EXPECT_EQ(verify_media_file(path, 10, 0).verdict, Verdict::Unknown);
}

TEST(MediaCheck, OnlyAbsolutePathsToRegularFilesAreOpened) {
    TempDir dir;
    std::string photo = fixture("photo.jpg");
    test::write_file(dir / "photo.jpg", photo);
    test::write_file(dir / "empty.jpg", "");
    test::make_link(dir / "photo.jpg", dir / "link.jpg");
    test::make_dir(dir / "folder.jpg");
    // Nothing ever writes to this pipe: opening it for reading would wait for ever.
    test::make_fifo(dir / "fifo.jpg");
    // Makes the relative paths below name a photo that exists, so their refusal comes from the
    // form of the path and not from a missing file.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    struct Case {
        std::string path;
        std::string expected;
        std::uint64_t bytes;
    };
    // A path that goes through a regular file counts as not found. The link and the folder are
    // refused but still report their own size, while relative and empty paths report 0 bytes.
    const Case cases[] = {
        {dir / "photo.jpg", "jpeg Ok \"\"", photo.size()},
        {dir / "missing.jpg", "unknown Unreadable \"file not found\"", 0},
        {dir / "photo.jpg/inside", "unknown Unreadable \"file not found\"", 0},
        {dir / "empty.jpg", "unknown Truncated \"file is empty\"", 0},
        {dir / "link.jpg", "unknown Unreadable \"could not open the file\"", own_size(dir / "link.jpg")},
        {dir / "folder.jpg", "unknown Unreadable \"could not open the file\"", own_size(dir / "folder.jpg")},
        {dir / "fifo.jpg", "unknown Unreadable \"could not open the file\"", 0},
        {"photo.jpg", "unknown Unreadable \"could not open the file\"", 0},
        {"./photo.jpg", "unknown Unreadable \"could not open the file\"", 0},
        {"", "unknown Unreadable \"could not open the file\"", 0},
    };
    for (const auto& c : cases) {
        // The tolerance is the largest possible, so the expected 77 cannot influence a verdict; it
        // only has to come back in the report.
        auto report = verify_media_file(c.path, 77, std::numeric_limits<std::uint64_t>::max());
        EXPECT_EQ(describe(report), c.expected) << c.path;
        EXPECT_EQ(report.bytes, c.bytes) << c.path;
        // The path is returned as given, also when nothing was opened.
        EXPECT_EQ(report.path, c.path);
        EXPECT_EQ(report.expected_bytes, 77u);
    }
    // Leaves the temporary directory, so that later steps do not run with it as their working
    // directory.
    ASSERT_EQ(::chdir("/"), 0);

    ::chmod((dir / "photo.jpg").c_str(), 0600);
    // Mode 0600 lets only the owner read, so the open fails for another user. The file's size is
    // still known, because asking for it needs no read permission on the file.
    auto locked = test::as_unprivileged(dir.path(), [&] {
        auto report = verify_media_file(dir / "photo.jpg", std::nullopt, std::nullopt);
        return describe(report) + " " + std::to_string(report.bytes);
    });
    ASSERT_TRUE(locked);
    EXPECT_EQ(*locked, "unknown Unreadable \"could not open the file\" " + std::to_string(photo.size()));
}

TEST(MediaCheck, WalksTopLevelBoxes) {
    TempDir dir;
    // This sample has its index last, so cutting one byte damages the index and leaves the media
    // data whole.
    std::string content = fixture("moov-last.mp4");
    std::string path = dir / "movie.mp4";
    test::write_file(path, content);
    struct Case {
        std::size_t cut;
        std::vector<std::string> types;
        bool complete;
    };
    // Lengths fall from case to case because one file is shortened step by step. A box that is cut
    // short is still listed, as moov is one byte before the end, but the walk is then not
    // complete. An empty file has no boxes and counts as complete.
    const Case cases[] = {
        {content.size(), {"ftyp", "free", "mdat", "moov"}, true},
        {content.size() - 1, {"ftyp", "free", "mdat", "moov"}, false},
        {20, {"ftyp"}, false},
        {0, {}, true},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(::truncate(path.c_str(), off_t(c.cut)), 0);
        int fd = ::open(path.c_str(), O_RDONLY);
        auto walk = walk_top_boxes(fd, c.cut);
        ::close(fd);
        // Damaged boxes are not an error of the walk; they are described in its result.
        ASSERT_TRUE(walk) << walk.error().message();
        EXPECT_EQ(walk->box_types, c.types) << c.cut;
        EXPECT_EQ(walk->complete, c.complete) << c.cut;
        // A problem is described exactly when the walk is incomplete.
        EXPECT_EQ(walk->problem.empty(), c.complete) << c.cut;
    }
}

TEST(MediaCheck, ReportAsJson) {
    TempDir dir;
    std::string path = dir / "photo.jpg";
    test::write_file(path, fixture("photo.jpg"));
    // The size comes from the fixture, so another photo could replace it without changes to the
    // expected text.
    std::string size = std::to_string(fixture("photo.jpg").size());
    struct Case {
        std::optional<std::uint64_t> expected;
        std::string json;
    };
    // An absent expected size is written as null, and the verdict takes its lower-case word. The
    // path goes in unescaped, which holds as long as it has no quotes or backslashes. The last
    // piece is an ordinary literal because its text contains a closing parenthesis followed by a
    // quote, which would end a raw one.
    const Case cases[] = {
        {std::nullopt,
         R"({"path":")" + path + R"(","format":"jpeg","bytes":)" + size +
             R"(,"expected_bytes":null,"verdict":"ok","detail":"","safe_to_delete_source":true})"},
        {1, R"({"path":")" + path + R"(","format":"jpeg","bytes":)" + size +
                R"(,"expected_bytes":1,"verdict":"size_mismatch","detail":"expected about 1 bytes, got )" +
                size + " (off by " + std::to_string(fixture("photo.jpg").size() - 1) +
                ")\",\"safe_to_delete_source\":false}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(boost::json::serialize(boost::json::value_from(verify_media_file(path, c.expected, 0))),
                  c.json);

    // Pairs the name used in this file's descriptions with the word used in JSON; they differ by
    // more than case only for SizeMismatch, which gains an underscore.
    const std::pair<Verdict, std::string> names[] = {{Verdict::Ok, "Ok ok"},
                                                     {Verdict::Truncated, "Truncated truncated"},
                                                     {Verdict::Unknown, "Unknown unknown"},
                                                     {Verdict::SizeMismatch, "SizeMismatch size_mismatch"},
                                                     {Verdict::Unreadable, "Unreadable unreadable"}};
    for (const auto& [verdict, expected] : names)
        EXPECT_EQ(std::string(verdict_name(verdict)) + " " + std::string(verdict_word(verdict)), expected);
}

} // namespace
} // namespace qv::rescue
