// The zip reader: the path grammar, every compression method, names, damaged and lying archives, and
// temporary copies.
#include "zip_writer.hpp"

#include "../fs/fixture.hpp"
#include "archive/archive.hpp"
#include "platform/posix.hpp"

#include <csignal>
#include <cstring>
#include <fstream>
#include <future>

#include <sys/resource.h>
#include <sstream>

namespace qv {
namespace {

using archive::ArchiveEntry;
using test::Member;
using test::TempDir;
using test::ZipWriter;

// Checks the zip reader from path splitting down to the bytes and failure texts of single members.
// Most reading goes through read_member, and failure_of turns its result into one string, so a
// table of cases can hold successes and failures alike. Prepared archives under kFixtures cover
// what the test writer does not make, while ZipWriter and the helpers for raw LZMA, XZ, Zstandard
// and PPMd data build members whose headers disagree with their content. The TempExtract tests
// then copy members out to disk under a private runtime folder. They change process-wide state
// such as environment variables and a file size limit, so they must not run beside other tests in
// the same process.
const std::string kFixtures = QV_ZIP_FIXTURES;

// The whole member, or the reader's failure text.
Result<std::string> read_member(const std::string& archive_path, const std::string& name) {
    // TRY hands a failure straight to the caller, so the resulting text may come from opening the
    // archive, opening the member or reading it. The stages can be told apart: failures while
    // opening a member begin with its name, as in "m: ", and failures while reading do not.
    auto zip = TRY(archive::open_zip(archive_path));
    auto reader = TRY(archive::open_named_member(zip, name));
    std::string out;
    // Smaller than many of the members read here, so their content arrives over several reads.
    std::vector<std::byte> buffer(4096);
    for (;;) {
        auto n = TRY(reader.read(buffer));
        // Zero bytes mark the end of the member. Reading up to that point matters, because a wrong
        // checksum or a short member can only be known once the data has run out.
        if (n == 0)
            return out;
        out.append(reinterpret_cast<const char*>(buffer.data()), n);
    }
}

// Success becomes "ok", so one string comparison checks either outcome.
std::string failure_of(const Result<std::string>& result) {
    return result ? "ok" : result.error().message();
}

// The first "!" decides, and the text before it must end in .zip in any letter case. That is why
// my!files\a.zip!x does not split, while a later "!" inside the member name, as in docs/a!b.txt,
// is kept.
TEST(ArchivePath, SplitsAPathAtTheArchive) {
    struct Case {
        std::string path;
        std::optional<std::pair<std::string, std::string>> split;
    };
    using P = std::pair<std::string, std::string>;
    const Case cases[] = {
        {R"(C:\d\a.ZIP!)", P{R"(C:\d\a.ZIP)", ""}},
        {R"(C:\d\a.zip!/)", P{R"(C:\d\a.zip)", ""}},
        {R"(C:\d\x.zip!a\b)", P{R"(C:\d\x.zip)", "a/b"}},
        {R"(C:\d\x.zip!\a\b\)", P{R"(C:\d\x.zip)", "a/b"}},
        {R"(C:\d\x.zip!docs/a!b.txt)", P{R"(C:\d\x.zip)", "docs/a!b.txt"}},
        {".zip!x", P{".zip", "x"}},
        {"/d/a.zip!//\\/", P{"/d/a.zip", ""}},              // only separators
        {"/d/a.zip!a//b/./../c", P{"/d/a.zip", "a/b/../c"}}, // "." and empty components go, ".." stays
        {"/d/a.zip!./x.txt", P{"/d/a.zip", "x.txt"}},
        {"/d/a.zip!/Docs\\Name", P{"/d/a.zip", "Docs/Name"}},
        {R"(C:\my!files\a.zip!x)", std::nullopt},
        {"!x", std::nullopt},
        {R"(C:\d\a.zip)", std::nullopt},
        {R"(C:\d\a.zipx!b)", std::nullopt},
        {"zip!x", std::nullopt},
    };
    for (const auto& c : cases) {
        auto split = archive::split_archive_path(c.path);
        // An ASSERT, because the checks below dereference c.split whenever split holds a value;
        // they may do so only when both agree.
        ASSERT_EQ(split.has_value(), c.split.has_value()) << c.path;
        if (split) {
            EXPECT_EQ(split->archive, c.split->first) << c.path;
            EXPECT_EQ(split->inner, c.split->second) << c.path;
        }
    }
}

// Building the path again from its two parts must give the same text, so a path shown for a folder
// can be passed back in unchanged. The top folder is written without a slash after "!".
TEST(ArchivePath, CanonicalFormsSplitBack) {
    for (std::string form : {"/d/a.zip!", "/d/a.zip!/docs", "/d/a.zip!/docs/sub"}) {
        auto split = archive::split_archive_path(form);
        ASSERT_TRUE(split);
        std::string again =
            split->inner.empty() ? split->archive + "!" : split->archive + "!/" + split->inner;
        EXPECT_EQ(again, form);
    }
}

TEST(ArchiveKey, SipHashVectorAndStamp) {
    std::string text = "a.zip!b\xff";
    std::vector<std::byte> bytes(text.size());
    // memcpy carries the last byte, 0xff, over unchanged whether char is signed or not.
    std::memcpy(bytes.data(), text.data(), text.size());
    EXPECT_EQ(archive::sip_hash_13(bytes), 0xa59f3b730e20c6adULL);

    archive::ArchiveStamp stamp{10, 1700000000, 5};
    std::string key = archive::temp_key("/t/a.zip!b", stamp);
    // Sixteen lowercase hex digits hold one 64-bit value and can be used as a folder name without
    // escaping.
    EXPECT_EQ(key.size(), 16u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    // One nanosecond or one byte of difference in the stamp has to change the key; otherwise a
    // rewritten archive would be answered with a copy of its old content.
    auto later = stamp;
    later.mtime_nsec += 1;
    auto bigger = stamp;
    bigger.size += 1;
    EXPECT_NE(archive::temp_key("/t/a.zip!b", later), key);
    EXPECT_NE(archive::temp_key("/t/a.zip!b", bigger), key);
    EXPECT_NE(archive::temp_key("/t/a.zip!\\b", stamp), key); // two forms of one member, two keys
}

// Every method 7zz writes, and what the test writer makes with the libraries: listed in archive order
// and read byte for byte.
TEST(ZipReader, EveryMethodListsAndReadsByteExact) {
    const std::string tree = kFixtures + "/tree";
    const std::vector<std::string> files = {"big.txt", "noise.bin", "docs/readme.txt", "docs/sub/b.txt",
                                            "empty.txt"};
    for (std::string method : {"Deflate", "Deflate64", "BZip2", "LZMA", "LZMA-eos", "PPMd", "Copy", "XZ"}) {
        SCOPED_TRACE(method);
        std::string path = kFixtures + "/" + method + ".zip";
        auto entries = archive::list_zip_entries(path);
        ASSERT_TRUE(entries) << entries.error().message();
        std::vector<std::string> names;
        for (const auto& e : *entries)
            names.push_back(e.name);
        // These files lie unpacked under tree, which gives the expected size and bytes for each
        // archive.
        for (const auto& file : files) {
            auto found = std::find(names.begin(), names.end(), file);
            ASSERT_NE(found, names.end()) << file;
            // names was filled in the order of entries, so a position found in one is valid in the
            // other.
            EXPECT_EQ(entries->at(found - names.begin()).size, test::read_file(tree + "/" + file).size());
            auto content = read_member(path, file);
            ASSERT_TRUE(content) << file << ": " << content.error().message();
            EXPECT_TRUE(*content == test::read_file(tree + "/" + file)) << file;
        }
        // A stored folder keeps its trailing slash in the listed name, and it is listed even
        // though nothing lies in it.
        auto dir = std::find(names.begin(), names.end(), "emptydir/");
        ASSERT_NE(dir, names.end());
        EXPECT_TRUE(entries->at(dir - names.begin()).is_dir);
    }

    TempDir dir;
    std::string text = test::read_file(tree + "/big.txt");
    // Covers what the prepared archives are not asked for: Zstandard (method 93), sizes that
    // follow the data in a descriptor (flag 0x0008), ZIP64 fields on a small member, and a
    // compressed member with no content.
    ZipWriter w;
    w.add({.name = "zstd.txt", .data = text, .method = 93});
    w.add({.name = "xz.txt", .data = text, .method = 95});
    w.add({.name = "deflate-descriptor.txt", .data = text, .method = 8, .flags = 0x0008});
    w.add({.name = "zip64.txt", .data = text, .method = 8, .zip64 = true});
    w.add({.name = "empty-zstd", .data = "", .method = 93});
    test::write_file(dir / "w.zip", w.finish(true));
    auto entries = archive::list_zip_entries(dir / "w.zip");
    ASSERT_TRUE(entries) << entries.error().message();
    std::vector<std::string> expected = {"zstd.txt", "xz.txt", "deflate-descriptor.txt", "zip64.txt",
                                         "empty-zstd"};
    ASSERT_EQ(entries->size(), expected.size());
    // Position i must hold the name added as number i, which proves that the listing keeps archive
    // order. Index 4 is empty-zstd, the one member without text.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*entries)[i].name, expected[i]);
        auto content = read_member(dir / "w.zip", expected[i]);
        ASSERT_TRUE(content) << expected[i] << ": " << content.error().message();
        EXPECT_TRUE(*content == (i == 4 ? "" : text)) << expected[i];
    }
}

// A single encrypted member is enough: mixed.zip also holds a plain one, yet no partial list comes
// back. The text has no member name because the listing as a whole is refused.
TEST(ZipReader, EncryptedMemberFailsTheWholeListing) {
    for (std::string name : {"zipcrypto.zip", "aes.zip", "mixed.zip"}) {
        auto entries = archive::list_zip_entries(kFixtures + "/" + name);
        ASSERT_FALSE(entries) << name;
        EXPECT_EQ(entries.error().message(), "unsupported Zip archive: Password required to decrypt file")
            << name;
    }
    // The plain member of the mixed archive still reads; the encrypted one names itself.
    EXPECT_EQ(failure_of(read_member(kFixtures + "/mixed.zip", "docs/readme.txt")), "ok");
    EXPECT_EQ(failure_of(read_member(kFixtures + "/mixed.zip", "big.txt")),
              "big.txt: unsupported Zip archive: Password required to decrypt file");
}

// The members are written with a checksum, size or packed bytes that do not match their data. The
// reader has to notice each mismatch itself, since the listing accepts these archives.
TEST(ZipReader, DamagedAndLyingMembersAreCaught) {
    TempDir dir;
    const std::string text(200000, 'x');
    struct Case {
        const char* what;
        Member member;
        std::string error;
    };
    // The text has 200000 bytes, so a recorded 1000 is exceeded while unpacking and a recorded
    // 300000 leaves 100000 missing at the end. In the last case the first bits are all ones, which
    // select deflate's reserved block type.
    const Case cases[] = {
        {"checksum",
         {.name = "m", .data = text, .method = 8, .crc = 1234},
         "invalid Zip archive: Invalid checksum"},
        {"stored checksum", {.name = "m", .data = "abc", .crc = 7}, "invalid Zip archive: Invalid checksum"},
        {"recorded size too small",
         {.name = "m", .data = text, .method = 8, .size = 1000},
         "invalid Zip archive: A member is larger than its recorded size"},
        {"recorded size too large",
         {.name = "m", .data = text, .method = 93, .size = 300000},
         "invalid Zip archive: A member is shorter than its recorded size"},
        {"not deflate data",
         {.name = "m", .data = "abc", .method = 8, .stored = std::string(64, '\xff')},
         "invalid Zip archive: Invalid deflate data (invalid block type)"},
    };
    for (const auto& c : cases) {
        ZipWriter w;
        w.add(c.member);
        test::write_file(dir / "bad.zip", w.finish());
        // The listing opens members without reading them, so these list fine and fail when read.
        EXPECT_TRUE(archive::list_zip_entries(dir / "bad.zip")) << c.what;
        auto content = read_member(dir / "bad.zip", "m");
        EXPECT_EQ(failure_of(content), c.error) << c.what;
    }

    // A stored member's byte changed in the file.
    ZipWriter w;
    // Written without a compression method, so "hello" stands in the file as it is and can be
    // found there. Changing it to "jello" leaves the recorded checksum belonging to the old text.
    w.add({.name = "m", .data = "hello world"});
    std::string bytes = w.finish();
    bytes[bytes.find("hello")] = 'j';
    test::write_file(dir / "flip.zip", bytes);
    EXPECT_EQ(failure_of(read_member(dir / "flip.zip", "m")), "invalid Zip archive: Invalid checksum");
}

// Raw LZMA1 data (with an end marker) whose zip properties header claims `claimed_dict` bytes.
std::string zip_lzma(const std::string& data, std::uint32_t claimed_dict) {
    // The raw encoder writes no header of its own, so the claimed dictionary can be chosen freely
    // without changing how the data was really packed.
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 1);
    // The entry with LZMA_VLI_UNKNOWN ends the filter list; liblzma reads the array up to it.
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&z, filters) != LZMA_OK)
        throw std::runtime_error("lzma");
    // The spare 4096 bytes let one lzma_code call finish even for data that hardly shrinks. If the
    // room did not suffice, the call would not return LZMA_STREAM_END and the helper would throw.
    std::string body(data.size() + 4096, '\0');
    z.next_in = reinterpret_cast<const uint8_t*>(data.data());
    z.avail_in = data.size();
    z.next_out = reinterpret_cast<uint8_t*>(body.data());
    z.avail_out = body.size();
    if (lzma_code(&z, LZMA_FINISH) != LZMA_STREAM_END)
        throw std::runtime_error("lzma");
    body.resize(z.total_out);
    lzma_end(&z);
    std::string head = {'\x10', '\x02', '\x05', '\x00', '\x5d'};
    // Appends the claimed size with its lowest byte first, so a claim of 0xFFFFFFFF adds four 0xff
    // bytes.
    for (int i = 0; i < 4; ++i)
        head += static_cast<char>(claimed_dict >> (8 * i));
    return head + body;
}

// An XZ stream whose block header asks for a dictionary of 2^`log` bytes (the checksum redone).
std::string xz_with_dictionary(const std::string& data, int log) {
    std::string xz = test::xz_stream(data);
    // The block header follows the 12-byte stream header. Its first byte holds its length in units
    // of four, less one: a value of 2 means (2 + 1) * 4 = 12 bytes.
    std::size_t header = 12, header_size = (static_cast<unsigned char>(xz[header]) + 1) * 4u;
    auto flags = static_cast<unsigned char>(xz[header + 1]);
    std::size_t at = header + 2;
    for (unsigned present : {0x40u, 0x80u}) { // the compressed and uncompressed sizes, when given
        if (!(flags & present))
            continue;
        // Each size has a variable length. Bytes with the high bit set are followed by more, and
        // the first one without it is the last, which the increment after the loop steps over.
        while (static_cast<unsigned char>(xz[at]) & 0x80)
            ++at;
        ++at;
    }
    // The byte to patch is known only if the LZMA2 filter with its single property byte comes
    // next. Anything else throws, since patching another byte would test something different.
    if (xz[at] != '\x21' || xz[at + 1] != '\x01')
        throw std::runtime_error("unexpected block header");
    // Even values stand for powers of two starting at 2^12: log 28 gives 32 and log 26 gives 28.
    xz[at + 2] = static_cast<char>((log - 12) * 2);
    // The checksum covers the block header without its own last four bytes. Were it left as it
    // was, the decoder would reject the header as corrupt and never get to the dictionary size.
    std::uint32_t crc = lzma_crc32(reinterpret_cast<const uint8_t*>(xz.data() + header), header_size - 4, 0);
    for (int i = 0; i < 4; ++i)
        xz[header + header_size - 4 + i] = static_cast<char>(crc >> (8 * i));
    return xz;
}

// A Zstandard frame with a window of 2^`log` bytes and one raw block holding `data`.
std::string zstd_with_window(const std::string& data, int log) {
    std::string out = "\x28\xb5\x2f\xfd";
    // Appended as a char, since an empty-looking string literal would add nothing. A zero
    // descriptor leaves out the content size, the dictionary and the checksum, so the window byte
    // follows directly.
    out += '\0';
    // The upper five bits hold the exponent less 10, so log 27 gives 17 << 3 = 136. The lower
    // three bits stay zero, which keeps the window an exact power of two.
    out += static_cast<char>((log - 10) << 3);
    // The lowest bit marks the last block, the next two are zero for a raw block, and the size
    // follows. The 5015 bytes used below give 5015 * 8 + 1 = 40121, written as b9 9c 00. The data
    // has to fit in one block, at most 128 KiB.
    std::uint32_t block = static_cast<std::uint32_t>(data.size()) << 3 | 1;
    for (int i = 0; i < 3; ++i)
        out += static_cast<char>(block >> (8 * i));
    return out + data;
}

// A PPMd member of order 6 whose header asks for a model of `megabytes` MB (the rest is not PPMd data).
std::string ppmd_with_model(unsigned megabytes) {
    // The shift binds tighter than the bitwise or. The low four bits hold the order less one and
    // the next eight the megabytes less one, so 256 MB gives 255 * 16 + 5 = 4085. That is also the
    // largest model this field can ask for.
    std::uint32_t props = 5 | (megabytes - 1) << 4;
    return std::string{static_cast<char>(props & 0xFF), static_cast<char>(props >> 8)} + std::string(64, 'q');
}

// A member's header may ask for any amount of memory; past the cap it is refused before any is taken,
// and what common tools write at their highest levels still reads.
TEST(ZipReader, DecodersRefuseMemoryPastTheCap) {
    TempDir dir;
    const std::string text = "memory bounded " + std::string(5000, 'm');
    const std::string too_much = "unsupported Zip archive: the member needs more than 192 MiB of memory to decompress";
    const std::uint64_t four_gib = std::uint64_t{1} << 32;
    struct Case {
        const char* what;
        Member member;
        std::string outcome; // "ok" when the member reads back as `text`
    };
    // The two LZMA cases make the same dictionary claim and differ in the recorded size, so the
    // claim alone must not lead to a refusal. The XZ and Zstandard cases lie on both sides of the
    // 192 MiB cap: 64 and 128 MiB read back, 256 MiB does not. The "m: " prefix tells a refusal
    // while opening the member from one raised while reading it.
    const Case cases[] = {
        {"LZMA asking for 4 GiB for a 4 GiB member",
         {.name = "m", .data = text, .method = 14, .size = four_gib, .zip64 = true, .stored = zip_lzma(text, 0xFFFFFFFF)},
         "m: " + too_much}, // refused as the member opens
        {"LZMA asking for 4 GiB for a small member",
         {.name = "m", .data = text, .method = 14, .stored = zip_lzma(text, 0xFFFFFFFF)},
         "ok"},
        {"XZ with a 256 MiB dictionary",
         {.name = "m", .data = text, .method = 95, .stored = xz_with_dictionary(text, 28)},
         too_much},
        {"XZ with a 64 MiB dictionary", {.name = "m", .data = text, .method = 95, .stored = xz_with_dictionary(text, 26)}, "ok"},
        {"Zstandard with a 2 GiB window", {.name = "m", .data = text, .method = 93, .stored = zstd_with_window(text, 31)}, too_much},
        {"Zstandard with a 256 MiB window", {.name = "m", .data = text, .method = 93, .stored = zstd_with_window(text, 28)}, too_much},
        {"Zstandard with a 128 MiB window", {.name = "m", .data = text, .method = 93, .stored = zstd_with_window(text, 27)}, "ok"},
        {"PPMd with a 256 MB model", {.name = "m", .data = text, .method = 98, .stored = ppmd_with_model(256)}, "m: " + too_much},
    };
    for (const auto& c : cases) {
        ZipWriter w;
        w.add(c.member);
        test::write_file(dir / "bomb.zip", w.finish());
        auto content = read_member(dir / "bomb.zip", "m");
        EXPECT_EQ(failure_of(content), c.outcome) << c.what;
        // The content can be compared only when the read succeeded; a refused member has none.
        if (content) {
            EXPECT_TRUE(*content == text) << c.what;
        }
    }
    // A PPMd model within the cap is not refused for its size.
    ZipWriter w;
    // 192 MB is exactly the cap and must still be accepted. The filler after the header is not
    // PPMd data, so the read may fail in another way, and the check only rules out the memory
    // message.
    w.add({.name = "m", .data = text, .method = 98, .stored = ppmd_with_model(192)});
    test::write_file(dir / "model.zip", w.finish());
    EXPECT_EQ(failure_of(read_member(dir / "model.zip", "m")).find(too_much), std::string::npos);
}

// Failures to open the file or find its directory start with the archive's path. Once the
// directory has been found, a bad method or local header fails the listing with a text that has no
// path.
TEST(ZipReader, ArchiveLevelFailures) {
    TempDir dir;
    test::write_file(dir / "text.zip", "not an archive at all");
    ZipWriter shrink;
    shrink.add({.name = "old", .data = "x", .method = 6}); // imploded: a method outside the set
    test::write_file(dir / "method.zip", shrink.finish());
    ZipWriter good;
    good.add({.name = "a.txt", .data = "abc"});
    std::string cut = good.finish();
    // An end record without a comment takes 22 bytes, so cutting off 30 removes all of it and some
    // of the directory before it.
    test::write_file(dir / "cut.zip", cut.substr(0, cut.size() - 30));
    std::string bad_local = cut;
    // Breaks the signature of the first member's local header and leaves the central directory
    // whole. The listing still fails, because it opens each member.
    bad_local[0] = 'X';
    test::write_file(dir / "local.zip", bad_local);
    test::make_dir(dir / "folder.zip");

    struct Case {
        std::string path, error;
    };
    const Case cases[] = {
        {dir / "missing.zip", dir / "missing.zip: No such file or directory (os error 2)"},
        {dir / "folder.zip", dir / "folder.zip: Is a directory (os error 21)"},
        {dir / "text.zip",
         dir / "text.zip: invalid Zip archive: Could not find the end of central directory record"},
        {dir / "cut.zip",
         dir / "cut.zip: invalid Zip archive: Could not find the end of central directory record"},
        {dir / "method.zip", "compression method not supported: 6"},
        {dir / "local.zip", "invalid Zip archive: Invalid local file header"},
        {"relative.zip", "relative.zip: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto entries = archive::list_zip_entries(c.path);
        ASSERT_FALSE(entries) << c.path;
        EXPECT_EQ(entries.error().message(), c.error);
    }
    // The archive with the unsupported method can itself be opened. Only its listing fails, so
    // looking up an absent name reports the name and not the method.
    EXPECT_EQ(failure_of(read_member(dir / "method.zip", "nope")),
              "nope: specified file not found in archive");
}

TEST(ZipReader, NamesAndLayouts) {
    TempDir dir;
    ZipWriter w;
    w.prefix = std::string(1000, '#'); // a self-extracting stub before the archive
    // The literal is split because a hex escape takes in all hex digits that follow, and "be"
    // would become part of it. Byte 0x81 is ü in code page 437, the encoding of names without the
    // UTF-8 flag.
    w.add({.name = "\x81"
                   "ber.txt",
           .data = "cp437"});
    // The same name in UTF-8, announced by flag 0x0800. Both must decode to one text, which gives
    // two listed members with equal names.
    w.add({.name = "\xc3\xbc"
                   "ber.txt",
           .data = "utf8",
           .flags = 0x0800});
    w.add({.name = "win\\dir\\file.txt", .data = "backslash"});
    w.add({.name = "win\\folder\\", .data = ""});
    w.add({.name = "Case.txt", .data = "upper"});
    test::write_file(dir / "names.zip", w.finish());
    auto entries = archive::list_zip_entries(dir / "names.zip");
    ASSERT_TRUE(entries) << entries.error().message();
    std::vector<std::string> names;
    for (const auto& e : *entries)
        names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"über.txt", "über.txt", "win/dir/file.txt", "win/folder/",
                                               "Case.txt"}));
    // The stored name ends in a backslash, so it is a folder only by the rule applied after the
    // separators have been converted.
    EXPECT_TRUE((*entries)[3].is_dir);
    EXPECT_FALSE((*entries)[2].is_dir);
    // A member listed with "/" for its stored "\" opens by the listed name.
    EXPECT_EQ(read_member(dir / "names.zip", "win/dir/file.txt").value_or("?"), "backslash");
    EXPECT_EQ(read_member(dir / "names.zip", "über.txt").value_or("?"), "cp437"); // the first of the two
    EXPECT_EQ(failure_of(read_member(dir / "names.zip", "case.txt")),
              "case.txt: specified file not found in archive");
}

// Past 65,535 members a writer without ZIP64 keeps only the count's low 16 bits; every member still lists.
TEST(ZipReader, CountsBeyondSixteenBits) {
    // The recorded count would be 70000 - 65536 = 4464, so a reader that stopped there would lose
    // most members. Checking the last name as well as the size shows that the directory was
    // followed to its end.
    TempDir dir;
    ZipWriter w;
    for (int i = 0; i < 70000; ++i)
        w.add({.name = std::to_string(i), .data = ""});
    test::write_file(dir / "many.zip", w.finish());
    auto entries = archive::list_zip_entries(dir / "many.zip");
    ASSERT_TRUE(entries) << entries.error().message();
    ASSERT_EQ(entries->size(), 70000u);
    EXPECT_EQ(entries->back().name, "69999");
}

// The folder must match whole components with exact case, so docs2/x and Docs/a are not under
// docs. An empty rest, as for docs/ itself, means the folder's own entry and differs from no
// value, which means outside the folder. An empty inner path stands for the top and gives the name
// back whole.
TEST(ZipReader, RelationsOfNames) {
    struct Case {
        std::string name, inner;
        std::optional<std::string> rest;
    };
    const Case cases[] = {
        {"docs/", "docs", ""},
        {"docs/a.txt", "docs", "a.txt"},
        {"docs2/x", "docs", std::nullopt},
        {"Docs/a", "docs", std::nullopt},
        {"a/b/c", "", "a/b/c"},
        {"docs", "docs/sub", std::nullopt},
    };
    for (const auto& c : cases) {
        auto rest = archive::relative_to(c.name, c.inner);
        EXPECT_EQ(rest ? std::optional<std::string>(*rest) : std::nullopt, c.rest)
            << c.name << " " << c.inner;
    }
}

// temp_extract with its private folder under a runtime folder of the test's own.
class TempExtract : public ::testing::Test {
  protected:
    // bad.txt carries a wrong checksum, so its copy fails only after data has been read. The last
    // component of up/.. would point out of the target folder if it were used as a file name.
    void SetUp() override {
        test::make_dir(dir / "run");
        ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
        ZipWriter w;
        w.add({.name = "docs/", .data = ""});
        w.add({.name = "docs/a.txt", .data = "alpha", .method = 8});
        w.add({.name = "bad.txt", .data = "broken", .crc = 1});
        w.add({.name = "up/..", .data = "dots"});
        test::write_file(dir / "a.zip", w.finish());
    }
    // The environment belongs to the whole process, so the variable must not outlive the temporary
    // folder it points into.
    void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }

    TempDir dir;
};

// A copy lies at quorvel-view/<key>/<last name>, where the key depends on the path together with
// the archive's size and modification time. The test holds these equal while the content changes,
// then changes the archive for real.
TEST_F(TempExtract, CopiesOnceAndAnswersTheCopyAgain) {
    std::string member = dir / "a.zip!docs/a.txt";
    auto first = archive::temp_extract(member);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE(first->starts_with(dir / "run/quorvel-view/"));
    EXPECT_TRUE(first->ends_with("/a.txt"));
    EXPECT_EQ(test::read_file(*first), "alpha");
    struct stat info {};
    ASSERT_EQ(::stat((dir / "run/quorvel-view").c_str(), &info), 0);
    // The mask drops the file type bits, leaving only the permissions: the owner may enter, group
    // and others may not.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Same bytes, size and time: answered from the copy, without reading the (now unreadable) archive.
    std::string original = test::read_file(dir / "a.zip");
    // Has to be taken before the overwrite below, which changes the modification time.
    struct stat before {};
    ::stat((dir / "a.zip").c_str(), &before);
    // As many bytes as before, but no longer a zip. An answer can therefore come only from the
    // copy made earlier.
    test::write_file(dir / "a.zip", std::string(original.size(), 'z'));
    // Restored with nanoseconds, because the key reacts to a difference of a single one.
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    ::utimensat(AT_FDCWD, (dir / "a.zip").c_str(), times, 0);
    EXPECT_EQ(archive::temp_extract(member).value_or("?"), *first);

    // A changed archive is not answered with the stale copy.
    ZipWriter w;
    w.add({.name = "docs/a.txt", .data = "changed content"});
    test::write_file(dir / "a.zip", w.finish());
    auto again = archive::temp_extract(member);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_NE(*again, *first);
    EXPECT_EQ(test::read_file(*again), "changed content");
}

// A path that names only the archive is refused before any lookup, with or without a slash after
// "!". A checksum failure arises while copying and carries no member name.
TEST_F(TempExtract, SaysWhyAMemberCannotBeExtracted) {
    struct Case {
        std::string path, error;
    };
    const Case cases[] = {
        {dir / "a.zip!", "Not a file inside an archive"},
        {dir / "a.zip!/", "Not a file inside an archive"},
        {dir / "a.zip!docs", "docs: specified file not found in archive"},
        {dir / "a.zip!DOCS/a.txt", "DOCS/a.txt: specified file not found in archive"},
        {dir / "a.zip!bad.txt", "invalid Zip archive: Invalid checksum"},
        {dir / "none.zip!x", dir / "none.zip: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto answer = archive::temp_extract(c.path);
        ASSERT_FALSE(answer) << c.path;
        EXPECT_EQ(answer.error().message(), c.error);
    }
    // The failed copy left nothing that a later call could answer as complete.
    EXPECT_FALSE(archive::temp_extract(dir / "a.zip!bad.txt"));
    // Folders may stay behind, but no file may, whole or partial, since a later call could take it
    // for a finished copy.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "run"))
        EXPECT_TRUE(entry.is_directory()) << entry.path();
}

// A path that does not split into archive and member comes back unchanged, even when no such file
// exists.
TEST_F(TempExtract, PlainPathsAndUnsafeNames) {
    for (std::string plain : {R"(C:\d\a.zipx!b)", "/x/a.zip", "qv-less/plain.txt"})
        EXPECT_EQ(archive::temp_extract(plain).value_or("?"), plain);
    // A last name of ".." would leave the key's folder: the copy is named "file".
    auto dots = archive::temp_extract(dir / "a.zip!up/..");
    ASSERT_TRUE(dots) << dots.error().message();
    EXPECT_TRUE(dots->ends_with("/file"));
    EXPECT_EQ(test::read_file(*dots), "dots");
}

// Mode 0755 lets group and others in. The owner could use such a folder, so the refusal comes from
// a check of the mode and not from a failed access. An existing folder is refused, not tightened
// and then used.
TEST_F(TempExtract, RefusesAViewFolderOthersCanEnter) {
    test::make_dir(dir / "run/quorvel-view");
    ::chmod((dir / "run/quorvel-view").c_str(), 0755);
    auto answer = archive::temp_extract(dir / "a.zip!docs/a.txt");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), dir / "run/quorvel-view: Permission denied (os error 13)");
}

// Every file the private folder holds, relative to it.
std::vector<std::string> files_in(const std::string& root) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (!entry.is_directory())
            names.push_back(std::filesystem::relative(entry.path(), root).string());
    // The directory iterator promises no order, so sorting is needed before lists can be compared.
    std::sort(names.begin(), names.end());
    return names;
}

// The size limit goes by the recorded size: huge.bin really holds one byte. The cancel part needs
// a copy that runs long enough to be caught, hence 64 MiB of zeros, which pack small and unpack to
// a large file.
TEST_F(TempExtract, LargeMembersAreRefusedAndCancelledCopiesLeaveNothing) {
    ZipWriter w;
    // 1 GiB and one byte recorded: refused before any byte is read.
    w.add({.name = "huge.bin", .data = "x", .method = 8, .size = (std::uint64_t{1} << 30) + 1, .zip64 = true});
    w.add({.name = "zeros.bin", .data = std::string(64 << 20, '\0'), .method = 8});
    test::write_file(dir / "big.zip", w.finish());
    auto huge = archive::temp_extract(dir / "big.zip!huge.bin");
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().message(),
              "huge.bin: larger than 1 GiB, too large to open from inside the archive; copy it out first");

    std::string member = dir / "big.zip!zeros.bin";
    // The async policy is required. A deferred task would never report ready, and the loop below
    // would not end.
    auto copy = std::async(std::launch::async, [&] { return archive::temp_extract(member); });
    // Cancels again every millisecond, because a cancel that arrives before the extraction exists
    // is not remembered and has no effect.
    while (copy.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        archive::cancel_temp_extract(member);
    auto answer = copy.get();
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().is_cancelled()) << answer.error().message();
    // Neither a finished copy nor a partial one may remain after the cancel.
    EXPECT_EQ(files_in(dir / "run"), std::vector<std::string>{});
    // A cancel for that path stopped only that copy: the next call copies.
    auto again = archive::temp_extract(member);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(std::filesystem::file_size(*again), 64u << 20);
}

// The viewer may close while its copy still waits for a worker: that cancel must not be lost.
TEST_F(TempExtract, ACancelBeforeTheCopyStartsStopsIt) {
    std::string member = dir / "a.zip!docs/a.txt";
    {
        // The object can be cancelled from its construction on, before run() is called. The inner
        // scope ends that, so the cancel after it finds nothing to stop.
        archive::TempExtraction waiting(member);
        archive::cancel_temp_extract(member);
        auto answer = waiting.run();
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().is_cancelled()) << answer.error().message();
        EXPECT_EQ(files_in(dir / "run"), std::vector<std::string>{});
    }
    // Gone with its owner: a cancel now reaches no later copy.
    archive::cancel_temp_extract(member);
    // A new extraction of the same path starts without the earlier cancel and copies normally.
    auto later = archive::TempExtraction(member).run();
    ASSERT_TRUE(later) << later.error().message();
    EXPECT_EQ(test::read_file(*later), "alpha");
}

TEST_F(TempExtract, WriteFailuresNameTheCopy) {
    // A file size limit stands in for a full disk: the write fails part-way.
    ZipWriter w;
    // 3 MiB against the limit of 1 MiB set below, so some writes succeed before one fails.
    w.add({.name = "m.bin", .data = std::string(3 << 20, 'm'), .method = 8});
    test::write_file(dir / "m.zip", w.finish());
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    // By default this signal ends the process. When it is ignored, the write returns error 27
    // instead, which is the text the test expects.
    auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be
    // restored without privileges, and this happens before an assertion can leave the test early.
    rlimit limit = before;
    limit.rlim_cur = 1 << 20;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto answer = archive::temp_extract(dir / "m.zip!m.bin");
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(answer);
    // The folder name is a key that the test cannot know beforehand, so it is read from disk. It
    // must be the only entry for front() to be the right one.
    auto folders = posix::list_folder(dir / "run/quorvel-view");
    ASSERT_TRUE(folders && folders->size() == 1);
    EXPECT_EQ(answer.error().message(),
              dir / "run/quorvel-view/" + folders->front() + "/m.bin: File too large (os error 27)");
    EXPECT_EQ(files_in(dir / "run"), std::vector<std::string>{});
}

// Unfinished copies, which have dotted names, go after a short time, and finished ones are kept
// much longer. The ages lie well to either side of the limits: 5 and 120 seconds for the former,
// one hour and two days for the latter.
TEST_F(TempExtract, StaleCopiesOfEarlierRunsAreRemoved) {
    auto copy = archive::temp_extract(dir / "a.zip!docs/a.txt");
    ASSERT_TRUE(copy) << copy.error().message();
    std::string folder = std::filesystem::path(*copy).parent_path().string();
    std::string old_folder = dir / "run/quorvel-view/0123456789abcdef";
    test::make_dir(old_folder);
    // Moves both times of a file into the past, counted from now. AT_SYMLINK_NOFOLLOW would change
    // a link itself and not its target.
    auto age = [](const std::string& path, std::int64_t seconds) {
        struct timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    };
    struct Case {
        std::string path;
        std::int64_t age_seconds;
        bool kept;
    };
    const Case cases[] = {
        {folder + "/.partial-99999-0", 120, false},     // an unfinished copy of a killed run
        {folder + "/.a.txt.qv-AbC123", 120, false},     // the same, as written now
        {folder + "/.b.txt.qv-XyZ789", 5, true},        // a copy being written this moment
        {old_folder + "/old.txt", 2 * 24 * 3600, false}, // made two days ago
        {folder + "/recent.txt", 3600, true},
    };
    // The age is set after writing, because writing would bring the modification time back to now.
    for (const auto& c : cases) {
        test::write_file(c.path, "x");
        age(c.path, c.age_seconds);
    }
    archive::remove_stale_copies();
    for (const auto& c : cases)
        EXPECT_EQ(std::filesystem::exists(c.path), c.kept) << c.path;
    // The copy made at the start is fresh, so it stays although stale files beside it in the same
    // folder were removed.
    EXPECT_TRUE(std::filesystem::exists(*copy));
    EXPECT_FALSE(std::filesystem::exists(old_folder)); // emptied, then removed
}

// Without a runtime folder the copies go below TMPDIR. Other users may share that folder, so the
// name carries the user's number: user 1000 gets quorvel-view-1000.
TEST_F(TempExtract, FallsBackToAPerUserFolderInTheTemporaryFolder) {
    ::unsetenv("XDG_RUNTIME_DIR");
    test::make_dir(dir / "tmp");
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    auto answer = archive::temp_extract(dir / "a.zip!docs/a.txt");
    ::unsetenv("TMPDIR");
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_TRUE(answer->starts_with(dir / "tmp/quorvel-view-" + std::to_string(::geteuid()) + "/"));
}

} // namespace
} // namespace qv
