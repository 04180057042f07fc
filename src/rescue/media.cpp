// The media check: the file's format from its first bytes, its completeness test, the size comparison.
#include "rescue/media.hpp"

#include "rescue/media_detail.hpp"

#include "platform/posix.hpp"

#include <boost/json/value.hpp>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

namespace qv::rescue {

using detail::Problem;

namespace {

// Judges whether a downloaded photo or video is whole and reports a verdict with its reason.
// verify_media_file vets and opens the path, then check_open_file names the format from the first
// bytes, runs that format's completeness test and last compares the size with the expected one.
// The first failing step decides the verdict, so a cut file is Truncated even when its size is off
// too. Read failures travel up as errors through TRY and become Unreadable at the top, while a
// failed test is an ordinary Problem value.
constexpr std::uint64_t kHeaderBytes = 16;
constexpr std::uint64_t kReadPiece = 65536;

// Sets the deletion flag from the verdict, so each return path goes through here to keep the two
// in step.
MediaReport finish(MediaReport report, Verdict verdict, std::string detail) {
    report.verdict = verdict;
    report.detail = std::move(detail);
    report.safe_to_delete_source = verdict == Verdict::Ok;
    return report;
}

bool starts_with(const Bytes& header, std::string_view prefix) {
    // The comparison is on unsigned bytes: a plain char may be signed, and 0xFF would then be
    // compared as -1 with 255.
    return header.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), header.begin(),
                      [](char a, std::uint8_t b) { return std::uint8_t(a) == b; });
}

std::string text_of(const Bytes& bytes, std::size_t from, std::size_t to) {
    to = std::min(to, bytes.size());
    return from < to ? std::string(bytes.begin() + std::ptrdiff_t(from), bytes.begin() + std::ptrdiff_t(to))
                     : "";
}

// Takes the four-byte major brand after "ftyp": "mif1" gives heic, and "isom" falls through to
// mp4. The answer also picks the index box that must be present, "moov" for mp4 and mov, "meta"
// for heic and avif.
std::string brand_format(const std::string& brand) {
    if (brand.size() >= 3 && (brand.starts_with("hei") || brand.starts_with("mif")))
        return "heic";
    if (brand == "avif" || brand == "avis")
        return "avif";
    if (brand.starts_with("qt"))
        return "mov";
    return "mp4";
}

std::string recognise(const Bytes& header) {
    if (starts_with(header, "\xFF\xD8\xFF"))
        return "jpeg";
    if (starts_with(header, "\x89PNG\r\n\x1A\n"))
        return "png";
    if (starts_with(header, "GIF87a") || starts_with(header, "GIF89a"))
        return "gif";
    if (header.size() >= 12 && starts_with(header, "RIFF") && text_of(header, 8, 12) == "WEBP")
        return "webp";
    if (header.size() >= 8 && text_of(header, 4, 8) == "ftyp")
        return brand_format(text_of(header, 8, 12));
    return "unknown";
}

std::uint32_t little_endian_32(const Bytes& bytes, std::size_t at) {
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
           std::uint32_t(bytes[at + 3]) << 24;
}

Result<Problem> box_file_problem(int fd, std::uint64_t size, detail::IndexKind kind) {
    auto walk = TRY(detail::walk_boxes(fd, size));
    // An empty string put into a Problem would still count as a failure, so the text is returned
    // only when there is some.
    if (!walk.problem.empty())
        return walk.problem;
    std::vector<std::string> types;
    for (const auto& box : walk.boxes)
        types.push_back(box.type);
    if (!has_payload_box(types))
        return "no media payload box present";
    return detail::index_problem(fd, size, walk.boxes, kind);
}

Result<Problem> completeness_problem(int fd, std::uint64_t size, const std::string& format,
                                     const Bytes& header) {
    if (format == "jpeg")
        return detail::jpeg_problem(fd, size);
    if (format == "png") {
        // The tail must be the last bytes of the file, so data after the IEND chunk fails the test
        // as well.
        static const Bytes kEnd = {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
        if (TRY(ends_with_bytes(fd, size, kEnd)))
            return Problem();
        return "missing IEND chunk: the download stopped early";
    }
    if (format == "gif")
        return detail::gif_problem(fd, size);
    if (format == "webp") {
        // The RIFF size field leaves out the 8 bytes of the tag and the field itself: a value of
        // 100 means a file of 108 bytes. Reading at 4 stays in range because recognise answers
        // webp only for a header of at least 12 bytes.
        std::uint64_t declared = std::uint64_t(little_endian_32(header, 4)) + 8;
        if (declared == size)
            return Problem();
        return "RIFF header declares " + std::to_string(declared) + " bytes, file holds " +
               std::to_string(size);
    }
    if (format == "mp4" || format == "mov")
        return box_file_problem(fd, size, detail::IndexKind::Movie);
    // The heic and avif formats end here, and so would a format added to recognise without a
    // branch of its own.
    return box_file_problem(fd, size, detail::IndexKind::Items);
}

// What the file reports beyond its opening: the format, its test and the size comparison.
Result<MediaReport> check_open_file(MediaReport report, int fd, std::optional<std::uint64_t> tolerance) {
    std::uint64_t size = report.bytes;
    Bytes header = TRY(read_at(fd, 0, kHeaderBytes));
    std::string format = recognise(header);
    if (format == "unknown")
        return finish(std::move(report), Verdict::Unknown, "not a recognised image or video format");
    Problem problem = TRY(completeness_problem(fd, size, format, header));
    // Set before the problem is looked at, so a Truncated report still names the format.
    report.format = format;
    if (problem)
        return finish(std::move(report), Verdict::Truncated, std::move(*problem));
    if (report.expected_bytes) {
        std::uint64_t expected = *report.expected_bytes;
        // Takes the smaller from the larger, as the unsigned values would otherwise wrap. With
        // 1000 expected and a tolerance of 50, 960 bytes pass, while 1060 are off by 60 and fail.
        std::uint64_t difference = size > expected ? size - expected : expected - size;
        if (difference > tolerance.value_or(0))
            return finish(std::move(report), Verdict::SizeMismatch,
                          "expected about " + std::to_string(expected) + " bytes, got " +
                              std::to_string(size) + " (off by " + std::to_string(difference) + ")");
    }
    return finish(std::move(report), Verdict::Ok, "");
}

} // namespace

namespace {

struct VerdictTexts {
    std::string_view name;
    std::string_view word;
};

// Lower-casing the name does not give the word for SizeMismatch, so both are listed.
VerdictTexts texts_of(Verdict verdict) {
    switch (verdict) {
    case Verdict::Ok:
        return {"Ok", "ok"};
    case Verdict::Truncated:
        return {"Truncated", "truncated"};
    case Verdict::Unknown:
        return {"Unknown", "unknown"};
    case Verdict::SizeMismatch:
        return {"SizeMismatch", "size_mismatch"};
    case Verdict::Unreadable:
        return {"Unreadable", "unreadable"};
    }
    return {"Unknown", "unknown"};
}

} // namespace

std::string_view verdict_name(Verdict verdict) {
    return texts_of(verdict).name;
}

std::string_view verdict_word(Verdict verdict) {
    return texts_of(verdict).word;
}

void tag_invoke(const boost::json::value_from_tag&, boost::json::value& json, Verdict verdict) {
    json = verdict_word(verdict);
}

MediaReport verify_media_file(const std::string& path, std::optional<std::uint64_t> expected_bytes,
                              std::optional<std::uint64_t> tolerance) {
    MediaReport report;
    report.path = path;
    report.format = "unknown";
    report.expected_bytes = expected_bytes;
    // NOTE: only an absolute path to a regular file is opened, and never through a link: a relative path
    // would depend on the working folder, a pipe would hang the thread, and a link or a folder is not
    // the download that was reported.
    if (!path.starts_with('/'))
        return finish(std::move(report), Verdict::Unreadable, "could not open the file");
    auto link_info = posix::stat(path, posix::Follow::No);
    if (!link_info)
        return finish(std::move(report), Verdict::Unreadable, "file not found");
    report.bytes = std::uint64_t(link_info->st_size);
    if (!S_ISREG(link_info->st_mode))
        return finish(std::move(report), Verdict::Unreadable, "could not open the file");
    // The path may have changed since the stat above, so the flags refuse a link and keep a pipe
    // from blocking the open.
    auto fd = posix::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd)
        return finish(std::move(report), Verdict::Unreadable, "could not open the file");
    auto info = posix::stat_fd(fd->get());
    if (!info || !S_ISREG(info->st_mode))
        return finish(std::move(report), Verdict::Unreadable, "could not open the file");
    // The size now comes from the open descriptor, so it belongs to the same file that the tests
    // read.
    report.bytes = std::uint64_t(info->st_size);
    if (report.bytes == 0)
        return finish(std::move(report), Verdict::Truncated, "file is empty");
    auto checked = check_open_file(report, fd->get(), tolerance);
    if (!checked) {
        report.format = "unknown";
        return finish(std::move(report), Verdict::Unreadable, checked.error().message());
    }
    return std::move(*checked);
}

Result<Bytes> read_at(int fd, std::uint64_t offset, std::uint64_t count) {
    Bytes bytes;
    while (bytes.size() < count) {
        std::size_t done = bytes.size();
        // The buffer is lengthened by at most 64 KiB before each read, so a large count on a short
        // file does not claim all its memory up front. With 100000 bytes asked at offset 0 of a
        // 70000-byte file, the pieces are 65536 and 34464, the second yields 4464, and the loop
        // ends with 70000 bytes.
        std::size_t piece = std::size_t(std::min<std::uint64_t>(count - done, kReadPiece));
        bytes.resize(done + piece);
        auto got =
            posix::read_full_at(fd, std::as_writable_bytes(std::span(bytes).subspan(done)), offset + done);
        if (!got)
            return fail(got.error());
        bytes.resize(done + *got);
        if (*got < piece)
            break;
    }
    return bytes;
}

Result<bool> ends_with_bytes(int fd, std::uint64_t size, const Bytes& tail) {
    // Without this guard the subtraction below would wrap to a huge offset.
    if (size < tail.size())
        return false;
    Bytes got = TRY(read_at(fd, size - tail.size(), tail.size()));
    return got == tail;
}

bool has_payload_box(const std::vector<std::string>& box_types) {
    return std::any_of(box_types.begin(), box_types.end(), [](const std::string& type) {
        return type == "mdat" || type == "moov" || type == "meta";
    });
}

Result<BoxWalk> walk_top_boxes(int fd, std::uint64_t end) {
    auto walk = TRY(detail::walk_boxes(fd, end));
    BoxWalk result;
    // A problem met by the walk is not an error here: the boxes it returned are kept and
    // `complete` turns false.
    result.problem = walk.problem;
    result.complete = walk.problem.empty();
    for (auto& box : walk.boxes)
        result.box_types.push_back(std::move(box.type));
    return result;
}

} // namespace qv::rescue
