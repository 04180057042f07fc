// The completeness check of downloaded photos and videos: whether a file on disk is whole.
#pragma once

#include "base/bytes.hpp"
#include "base/error.hpp"

#include <boost/describe/class.hpp>
#include <boost/json/fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::rescue {

// What a media check concluded. Only Ok lets the online original go.
enum class Verdict : std::uint8_t { Ok, Truncated, Unknown, SizeMismatch, Unreadable };

// "Ok", "Truncated", "Unknown", "SizeMismatch", "Unreadable": the display text; rescue items keep it in lower
// case.
std::string_view verdict_name(Verdict verdict);
// "ok", "truncated", "unknown", "size_mismatch", "unreadable": the word a report's JSON carries.
std::string_view verdict_word(Verdict verdict);

struct MediaReport {
    std::string path;   // exactly as the caller gave it
    std::string format; // "jpeg", "png", "gif", "webp", "heic", "avif", "mp4", "mov" or "unknown"
    std::uint64_t bytes = 0;
    std::optional<std::uint64_t> expected_bytes;
    Verdict verdict = Verdict::Unknown;
    std::string detail; // why the verdict is not Ok; empty for Ok
    bool safe_to_delete_source = false;
};
BOOST_DESCRIBE_STRUCT(MediaReport, (),
                      (path, format, bytes, expected_bytes, verdict, detail, safe_to_delete_source))

// The top-level boxes of an ISO base media file, as far as they could be walked.
struct BoxWalk {
    std::vector<std::string> box_types;
    std::string problem; // why the walk stopped early; empty when it completed
    bool complete = false;
};
BOOST_DESCRIBE_STRUCT(BoxWalk, (), (box_types, problem, complete))

// Checks the file at `path`, an absolute path to a regular file; anything else (a link, a folder, a pipe,
// a relative path) is Unreadable without being opened. With `expected_bytes` the size must lie within
// `tolerance` of it (0 when absent). Never fails: every problem becomes a verdict.
// NOTE: blocks on file reads (a whole JPEG or GIF is read); callers run it on the blocking pool.
MediaReport verify_media_file(const std::string& path, std::optional<std::uint64_t> expected_bytes,
                              std::optional<std::uint64_t> tolerance);

// Walks the top-level boxes of the file open at `fd` from offset 0 to `end`, reading box headers only.
Result<BoxWalk> walk_top_boxes(int fd, std::uint64_t end);
// Up to `count` bytes at `offset`; fewer only at the end of the file.
Result<Bytes> read_at(int fd, std::uint64_t offset, std::uint64_t count);
// Whether the file of `size` bytes open at `fd` ends with `tail`.
Result<bool> ends_with_bytes(int fd, std::uint64_t size, const Bytes& tail);
// Whether any of the types is "mdat", "moov" or "meta".
bool has_payload_box(const std::vector<std::string>& box_types);

// The report as one JSON object: fields in declared order, `verdict` as its word.
void tag_invoke(const boost::json::value_from_tag&, boost::json::value& json, Verdict verdict);

} // namespace qv::rescue
