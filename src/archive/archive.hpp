// Zip archives read as folders: the member path grammar, opening an archive, its entry list, member
// reads and temporary copies of members.
#pragma once

#include "archive/zip.hpp"
#include "base/error.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::archive {

// "<archive>!<inner>" taken apart: the archive file's path as written, and the inner path with "/"
// separators and no leading or trailing "/" (empty for the archive's top).
struct ArchivePath {
    std::string archive;
    std::string inner;
};

// The first "!" splits; the text before it must end in ".zip" in any ASCII letter case. Anything else,
// a path ending in ".zip" without a "!" included, is a plain path.
std::optional<ArchivePath> split_archive_path(std::string_view path);

// One member as listings use it.
struct ArchiveEntry {
    std::string name; // the stored name with every "\" turned into "/"; folders keep their trailing "/"
    bool is_dir = false;
    std::uint64_t size = 0; // uncompressed
};

// Where an entry's name (trailing "/" removed) stands to an inner path: the rest of the name below it
// ("" when the name is the inner path itself), or none when it is neither that path nor below it.
// Letter case counts; every name lies below the empty inner path.
std::optional<std::string_view> relative_to(std::string_view name, std::string_view inner);

// Opens the archive file and reads its directory. "<path>: <system error text>" when the file cannot be
// read, "<path>: <reader error text>" when it is not a readable zip archive.
Result<ZipArchive> open_zip(const std::string& path);

// Every member in central-directory order. Fails with `open_zip`'s text, or with the reader's text alone
// when any member could not be opened (an encrypted one, an unknown method, a damaged local header).
Result<std::vector<ArchiveEntry>> list_zip_entries(const std::string& path);

// Opens the member named `name` (exactly, or as listed with "/" for "\"): "<name>: <reader error text>".
Result<MemberReader> open_named_member(const ZipArchive& zip, std::string_view name);

// SipHash-1-3 with both keys zero.
std::uint64_t sip_hash_13(std::span<const std::byte> bytes);

// The archive file's size and modification time, part of a temporary copy's key.
struct ArchiveStamp {
    std::uint64_t size = 0;
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;
};

// 16 lower-case hexadecimal digits of SipHash-1-3 over the path's bytes, one byte 0xFF, then the stamp's
// three numbers as little-endian 64-bit values.
std::string temp_key(std::string_view path, const ArchiveStamp& stamp);

// The local path of a copy of the member `path` names, written under a private per-user folder; a path
// that names no member is answered unchanged. An existing copy of the same path and archive state is
// answered again without reading the archive.
// A copy stops, leaving nothing, when `cancel_temp_extract` is called with the same path (answered
// "cancelled"); a member over 1 GiB is refused. Errors name the path they concern.
Result<std::string> temp_extract(std::string_view path);
void cancel_temp_extract(std::string_view path);

// A copy as `temp_extract` makes it, registered for `cancel_temp_extract` from the moment it is asked
// for: a cancel that comes while the copy still waits for a worker stops it too. Let go when the last
// owner goes.
class TempExtraction {
public:
    explicit TempExtraction(std::string path);
    ~TempExtraction();
    TempExtraction(const TempExtraction&) = delete;
    TempExtraction& operator=(const TempExtraction&) = delete;
    Result<std::string> run() const;

private:
    std::string m_path;
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};
// Removes what earlier runs left in the private folder: unfinished copies and day-old copies.
void remove_stale_copies();

} // namespace qv::archive
