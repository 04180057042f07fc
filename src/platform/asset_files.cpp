// Serving local files to the viewer: an allow-list, single byte ranges, and a sandbox for HTML.
#include "platform/asset_files.hpp"

#include "base/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

namespace qv::assets {

// Answers viewer requests for local files under a private URL scheme. address_of builds the URL a
// page loads, keeping slashes readable, and path_of turns the path part of such a URL back into a
// file path. respond then checks that path against the Allowed set, opens the file, lets
// check_range read the Range header and content_type_for pick the MIME type, and returns a
// Response holding the open file and the bytes to send. A path must therefore have been added to
// the set before its request arrives; failures go through refusal and carry no file.
std::string address_of(std::string_view path) {
    std::string out = std::string(kScheme) + "://localhost";
    if (!path.starts_with('/'))
        out += '/';
    return out + percent_encode(path, "-._~/");
}

std::string path_of(std::string_view uri_path) { return percent_decode_bytes(uri_path); }

// Paths are stored as given and compared character for character, so a file must be added in the
// same spelling that respond will be asked for. Adding it twice changes nothing.
void Allowed::add(const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_paths.insert(path);
}

bool Allowed::contains(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    return m_paths.contains(path);
}

// The static is built on the first call, and the language makes that thread-safe, so all callers
// share one set; its mutex guards the later access.
Allowed& allowed_files() {
    static Allowed files;
    return files;
}

// With a size of 1000, "bytes=0-499" gives {0, 500}, "bytes=900-" gives {900, 100}, "bytes=-200"
// gives {800, 200}, and "bytes=1000-" is unsatisfiable because the last byte is 999.
std::pair<RangeCheck, ByteRange> check_range(std::optional<std::string_view> header, std::uint64_t size) {
    const std::pair<RangeCheck, ByteRange> whole{RangeCheck::Whole, {0, size}};
    if (!header || !header->starts_with("bytes="))
        return whole;
    std::string_view spec = header->substr(6);
    if (spec.find(',') != std::string_view::npos)
        return whole; // several ranges: the whole file is a valid answer
    auto dash = spec.find('-');
    if (dash == std::string_view::npos)
        return whole;
    std::string_view first_text = spec.substr(0, dash), last_text = spec.substr(dash + 1);
    auto first = parse_u64(first_text);
    auto last = parse_u64(last_text);
    // An empty side is legal on its own, but text that does not parse, or both sides empty as in
    // "bytes=-", makes the header count as not understood.
    if ((!first && !first_text.empty()) || (!last && !last_text.empty()) || (!first && !last))
        return whole;
    if (!first) {
        // "bytes=-N": the last N bytes; an empty file has none.
        if (*last == 0 || size == 0)
            return {RangeCheck::Unsatisfiable, {}};
        std::uint64_t length = std::min(*last, size);
        return {RangeCheck::Part, {size - length, length}};
    }
    if (*first >= size)
        return {RangeCheck::Unsatisfiable, {}};
    if (last && *last < *first)
        return whole;
    // The last position is inclusive and may lie past the end: "900-5000" of 1000 bytes stops at
    // 999. The test of first against size has already ruled out size 0, so size - 1 cannot wrap.
    std::uint64_t end = last ? std::min(*last, size - 1) : size - 1;
    return {RangeCheck::Part, {*first, end - *first + 1}};
}

std::string content_type_for(std::string_view path) {
    struct Type {
        std::string_view extension, mime;
    };
    static constexpr Type kTypes[] = {
        {"png", "image/png"},        {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},        {"webp", "image/webp"},      {"bmp", "image/bmp"},
        {"ico", "image/x-icon"},     {"svg", "image/svg+xml"},    {"avif", "image/avif"},
        {"mp3", "audio/mpeg"},       {"wav", "audio/wav"},        {"ogg", "audio/ogg"},
        {"oga", "audio/ogg"},        {"flac", "audio/flac"},      {"m4a", "audio/mp4"},
        {"aac", "audio/aac"},        {"opus", "audio/ogg"},       {"mp4", "video/mp4"},
        {"m4v", "video/mp4"},        {"webm", "video/webm"},      {"ogv", "video/ogg"},
        {"mov", "video/quicktime"},  {"mkv", "video/x-matroska"}, {"avi", "video/x-msvideo"},
        {"html", "text/html"},       {"htm", "text/html"},        {"xhtml", "application/xhtml+xml"},
        {"pdf", "application/pdf"},  {"txt", "text/plain"},       {"css", "text/css"},
        {"json", "application/json"},
    };
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "/a.b/file" has its slash at 4 and its dot
    // at 2, so it has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string extension(path.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& type : kTypes)
        if (type.extension == extension)
            return std::string(type.mime);
    return "application/octet-stream";
}

Response refusal(int status, std::string reason, std::string text) {
    Response response;
    response.status = status;
    response.reason = std::move(reason);
    response.content_type = "text/plain";
    response.text = std::move(text);
    response.headers = {{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}};
    return response;
}

// A previewed page runs no script and fetches nothing but its own images from this scheme.
static bool is_markup(const std::string& type) {
    return type == "text/html" || type == "application/xhtml+xml" || type == "image/svg+xml";
}

Response respond(const Allowed& allowed, const std::string& path, std::optional<std::string_view> range_header) {
    if (!allowed.contains(path))
        return refusal(403, "Forbidden", "Not a file opened in the viewer");
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, since the file type is
    // only known afterwards; O_NOCTTY keeps a terminal device from becoming the controlling one.
    auto file = posix::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (!file)
        return refusal(404, "Not Found", path + ": " + file.error().message());
    // Asking the descriptor rather than the path ties the type and size to the very file that is
    // served, even if the name is replaced meanwhile.
    auto info = posix::stat_fd(file->get());
    if (!info)
        return refusal(404, "Not Found", path + ": " + info.error().message());
    if (!S_ISREG(info->st_mode))
        return refusal(403, "Forbidden", path + ": not a regular file");

    auto size = static_cast<std::uint64_t>(info->st_size);
    auto [check, range] = check_range(range_header, size);
    Response response;
    response.content_type = content_type_for(path);
    response.headers = {{"Accept-Ranges", "bytes"}, {"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}};
    if (is_markup(response.content_type))
        response.headers.push_back({"Content-Security-Policy",
                                    "sandbox; default-src 'none'; img-src asset: data:; style-src 'unsafe-inline'"});
    if (check == RangeCheck::Unsatisfiable) {
        Response refused = refusal(416, "Range Not Satisfiable", "");
        refused.headers.push_back({"Content-Range", "bytes */" + std::to_string(size)});
        return refused;
    }
    if (check == RangeCheck::Part) {
        // Only partial answers are cut. "bytes=0-" on a 5000000-byte file yields "bytes
        // 0-1048575/5000000", and Content-Range must be computed after the cut so that it agrees
        // with Content-Length.
        range.length = std::min(range.length, kMaxPiece);
        response.status = 206;
        response.reason = "Partial Content";
        response.headers.push_back({"Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                          std::to_string(range.first + range.length - 1) + "/" +
                                                          std::to_string(size)});
    } else {
        response.reason = "OK";
    }
    response.headers.push_back({"Content-Length", std::to_string(range.length)});
    response.file = std::move(*file);
    response.body_range = range;
    return response;
}

} // namespace qv::assets
