// Reading FTP listings (lines as real servers send them) and the name rules of FTP requests.
#include "storage/ftps/listing.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv::storage::ftp {
namespace {

// Feeds fixed listing text to the parsers and compares names, types, sizes and times, with no
// server involved. Single lines go through parse_mlsd_line or parse_unix_line, whole bodies
// through parse_listing, which must drop the lines that yield no entry and names that are more
// than one component. The Unix form often lacks a year, so its parser is handed the current time,
// which keeps the results independent of the real clock. The last tests cover names going the
// other way: which may be put in a command, and how a temporary upload name is built. All times
// are in milliseconds, hence this factor.
constexpr std::uint64_t kSecond = 1000;
// 2026-12-17 11:30:00 UTC
constexpr std::uint64_t kNow = 1797507000 * kSecond;
// 2026-01-02 10:00:00 UTC
constexpr std::uint64_t kNewYear = 1767348000 * kSecond;

// One line and what it must give; an empty expected means the line is to be skipped. The MLSD
// cases leave now at 0, as their parser takes no clock.
struct LineCase {
    const char* what;
    std::string line;
    std::uint64_t now;
    std::optional<Entry> expected;
};

// Presence is compared first, so the fields are read only when both sides hold an entry. A
// mismatch there leaves this helper alone, and the remaining cases still run.
void expect_entry(const std::optional<Entry>& got, const std::optional<Entry>& expected, const char* what) {
    ASSERT_EQ(got.has_value(), expected.has_value()) << what;
    if (!expected)
        return;
    EXPECT_EQ(got->name, expected->name) << what;
    EXPECT_EQ(got->info.type, expected->info.type) << what;
    EXPECT_EQ(got->info.size, expected->info.size) << what;
    EXPECT_EQ(got->info.mtime_ms, expected->info.mtime_ms) << what;
}

TEST(FtpListing, ReadsMlsdLines) {
    // The first space ends the facts and everything after it is the name, so "size=1;  ;odd" gives
    // " ;odd" with its own space kept. Folders and links report size 0 whatever the server says,
    // and an unknown time is 0 while the entry itself stays. A fraction counts too: ".25" adds 250
    // ms.
    const LineCase cases[] = {
        {"pyftpdlib file with spaces and UTF-8",
         "modify=20261217112939;perm=radfwMT;size=3;type=file;unique=fe00ga7227b; a b \xc3\xbc.txt", 0,
         Entry{"a b \xc3\xbc.txt", {ItemType::File, 3, 1797506979 * kSecond}}},
        {"folder: no size", "modify=20261217112939;perm=eldfmMTcp;size=4096;type=dir;unique=fe00ga7229b; sub", 0,
         Entry{"sub", {ItemType::Folder, 0, 1797506979 * kSecond}}},
        {"facts in any case, a fraction of a second", "Type=File;Size=10;Modify=20200304000000.25; x", 0,
         Entry{"x", {ItemType::File, 10, 1583280000 * kSecond + 250}}},
        {"name with ';' and leading space kept", "type=file;size=1;  ;odd", 0,
         Entry{" ;odd", {ItemType::File, 1, 0}}},
        {"a link", "type=OS.unix=slink:/etc/hosts;size=10;modify=20200304000000; hosts", 0,
         Entry{"hosts", {ItemType::Link, 0, 1583280000 * kSecond}}},
        {"the folder itself", "type=cdir;modify=20200304000000; /home/u", 0, std::nullopt},
        {"the parent", "type=pdir;modify=20200304000000; ..", 0, std::nullopt},
        {"no type fact", "size=1;modify=20200304000000; x", 0, std::nullopt},
        {"no name", "type=file;size=1;", 0, std::nullopt},
        {"a time before 1970 is unknown", "type=file;size=1;modify=19691231235959; x", 0,
         Entry{"x", {ItemType::File, 1, 0}}},
        {"a malformed time is unknown", "type=file;size=1;modify=2020-03-04; x", 0, Entry{"x", {ItemType::File, 1, 0}}},
    };
    for (const auto& c : cases)
        expect_entry(parse_mlsd_line(c.line), c.expected, c.what);
}

TEST(FtpListing, ReadsUnixListLines) {
    // A date with a clock time has no year, so it is chosen from now. Seen from 2 January 10:00,
    // "Jan 03 09:00" is 23 hours ahead and stays in 2026, but "Jan 05 10:00" is three days ahead
    // and becomes 2025. One space after the date ends the columns; further spaces belong to the
    // name, as does a second date. A date with a year gives midnight of that day.
    const LineCase cases[] = {
        {"vsftpd file, this year", "-rw-r--r--    1 0        0               3 Dec 17 11:29 a b \xc3\xbc.txt", kNow,
         Entry{"a b \xc3\xbc.txt", {ItemType::File, 3, 1797506940 * kSecond}}},
        {"vsftpd link shows its own name", "lrwxrwxrwx    1 0        0              10 Dec 17 11:29 lnk -> a b.txt",
         kNow, Entry{"lnk", {ItemType::Link, 0, 1797506940 * kSecond}}},
        {"vsftpd folder", "drwxr-xr-x    2 0        0            4096 Dec 17 11:29 sub", kNow,
         Entry{"sub", {ItemType::Folder, 0, 1797506940 * kSecond}}},
        {"vsftpd old file with a year", "-rw-r--r--    1 0        0               0 Mar 04  2020 old.txt", kNow,
         Entry{"old.txt", {ItemType::File, 0, 1583280000 * kSecond}}},
        {"pyftpdlib file", "-rw-r--r--   1 root     root            3 Dec 17 11:29 x y", kNow,
         Entry{"x y", {ItemType::File, 3, 1797506940 * kSecond}}},
        {"no group column", "-rw-r--r-- 1 owner 1234 Dec 17 11:29 n", kNow,
         Entry{"n", {ItemType::File, 1234, 1797506940 * kSecond}}},
        {"a name that starts with spaces and holds a date",
         "-rw-r--r--    1 0        0              12 Dec 17 11:29   12 Mar 14 09:30 z", kNow,
         Entry{"  12 Mar 14 09:30 z", {ItemType::File, 12, 1797506940 * kSecond}}},
        {"a size beyond 32 bits", "-rw-r--r--    1 0        0      5000000000 Mar 04  2020 big", kNow,
         Entry{"big", {ItemType::File, 5000000000ULL, 1583280000 * kSecond}}},
        {"December seen in early January is last year", "-rw-r--r-- 1 0 0 1 Dec 30 10:00 f", kNewYear,
         Entry{"f", {ItemType::File, 1, 1767088800 * kSecond}}},
        {"tomorrow stays this year", "-rw-r--r-- 1 0 0 1 Jan 03 09:00 f", kNewYear,
         Entry{"f", {ItemType::File, 1, 1767430800 * kSecond}}},
        {"three days ahead is last year", "-rw-r--r-- 1 0 0 1 Jan 05 10:00 f", kNewYear,
         Entry{"f", {ItemType::File, 1, 1736071200 * kSecond}}},
        {"a pipe is neither file nor folder", "prw-r--r-- 1 0 0 0 Mar 04  2020 fifo", kNow,
         Entry{"fifo", {ItemType::Other, 0, 1583280000 * kSecond}}},
        {"the total line", "total 12", kNow, std::nullopt},
        {"dot entries", "drwxr-xr-x 2 0 0 4096 Mar 04  2020 ..", kNow, std::nullopt},
        {"no date", "-rw-r--r-- 1 0 0 12 yesterday f", kNow, std::nullopt},
        {"nothing after the date", "-rw-r--r-- 1 0 0 12 Mar 04  2020", kNow, std::nullopt},
    };
    for (const auto& c : cases)
        expect_entry(parse_unix_line(c.line, c.now), c.expected, c.what);
}

TEST(FtpListing, ReadsWholeBodiesWithEitherLineEnd) {
    // The three entries end in CRLF, in a bare LF and in nothing at all, and the total line before
    // them yields no entry.
    auto entries = parse_listing("total 8\r\n-rw-r--r-- 1 0 0 1 Mar 04  2020 a\r\n"
                                 "drwxr-xr-x 2 0 0 4096 Mar 04  2020 b c\n-rw-r--r-- 1 0 0 2 Mar 04  2020 d",
                                 ListingForm::Unix, kNow);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "a");
    EXPECT_EQ(entries[1].name, "b c");
    EXPECT_EQ(entries[1].info.type, ItemType::Folder);
    EXPECT_EQ(entries[2].name, "d");
    EXPECT_EQ(entries[2].info.size, 2u);

    // The folder's own cdir line is dropped, so one entry is left.
    auto mlsd = parse_listing("type=cdir; .\r\ntype=file;size=5; one\r\n", ListingForm::Mlsd, kNow);
    ASSERT_EQ(mlsd.size(), 1u);
    EXPECT_EQ(mlsd[0].name, "one");
}

TEST(FtpListing, LeavesOutNamesThatAreNotOneComponent) {
    // The same kinds of bad name in both forms: climbing out, reaching into a subfolder, and a
    // bare slash. Listed as they stand, they would address something other than an item of the
    // folder.
    struct Case {
        ListingForm form;
        std::string body;
    } cases[] = {
        {ListingForm::Mlsd, "type=file;size=1; ../evil.txt\r\ntype=file;size=1; a/b.txt\r\n"
                            "type=file;size=1; sub/../../up.txt\r\ntype=dir; /\r\ntype=file;size=1; /etc\r\n"
                            "type=file;size=1; ok.txt\r\n"},
        {ListingForm::Unix, "-rw-r--r-- 1 0 0 1 Mar 04  2020 ../evil.txt\r\n-rw-r--r-- 1 0 0 1 Mar 04  2020 a/b.txt\r\n"
                            "-rw-r--r-- 1 0 0 1 Mar 04  2020 sub/../../up.txt\r\ndrwxr-xr-x 2 0 0 1 Mar 04  2020 /\r\n"
                            "-rw-r--r-- 1 0 0 1 Mar 04  2020 ok.txt\r\n"},
    };
    for (const auto& c : cases) {
        auto entries = parse_listing(c.body, c.form, kNow);
        // The good name comes last, so this also shows that a refused line does not end the
        // parsing.
        ASSERT_EQ(entries.size(), 1u) << c.body;
        EXPECT_EQ(entries[0].name, "ok.txt");
    }
}

TEST(FtpListing, RefusesNamesThatWouldBreakACommand) {
    // A line break would end the FTP command and start another one, and a slash would reach into
    // another folder. The length 4 is needed for the last name: without it the string would stop
    // at the NUL and be just "n".
    const struct {
        std::string name;
        bool sendable;
    } cases[] = {
        {"a b.txt", true},   {"\xc3\xbc", true},  {".hidden", true},   {"", false},
        {".", false},        {"..", false},       {"a/b", false},      {"bad\r\nDELE x", false},
        {"line\nfeed", false}, {std::string("n\0ul", 4), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_sendable_name(c.name), c.sendable) << c.name;
}

TEST(FtpListing, TemporaryNamesAreHiddenSiblingsThatFitANameLimit) {
    EXPECT_EQ(temporary_name("report.pdf", "a1b2c3"), ".report.pdf.qv-a1b2c3");

    // 200 two-byte characters: shortened to whole characters, never half of one.
    std::string long_name;
    // 400 bytes in all, well over the 255 that the finished name may have.
    for (int i = 0; i < 200; ++i)
        long_name += "\xc3\xbc";
    auto name = temporary_name(long_name, "a1b2c3");
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(name.substr(name.size() - 10), ".qv-a1b2c3");
    // Cuts off the leading dot and the 10 bytes of ".qv-a1b2c3", leaving what was kept of the long
    // name.
    auto kept = name.substr(1, name.size() - 11);
    // Each character is two bytes, so an even length that is also a prefix of the original means
    // no character was split.
    EXPECT_EQ(kept.size() % 2, 0u);
    EXPECT_EQ(long_name.compare(0, kept.size(), kept), 0);
    // Guards against cutting too much. 255 - 11 leaves 244 bytes, or 122 characters; the bound
    // tolerates one character fewer, 242 + 11 = 253.
    EXPECT_GE(name.size(), 253u);
}

} // namespace
} // namespace qv::storage::ftp
