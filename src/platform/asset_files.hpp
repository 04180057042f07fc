// The viewer's file scheme: which local files the page may load, and how a request is answered.
#pragma once

#include "base/error.hpp"
#include "platform/posix.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::assets {

inline constexpr const char* kScheme = "asset";

// The address the page loads for a local file: "asset://localhost/<percent-encoded path>".
std::string address_of(std::string_view path);
// The path a request of the scheme names (the URI's path part, still percent-encoded).
std::string path_of(std::string_view uri_path);

// Files the viewer opened in this run; nothing else is served.
class Allowed {
public:
    void add(const std::string& path);
    bool contains(const std::string& path) const;

private:
    mutable std::mutex m_mutex;
    std::set<std::string> m_paths;
};

Allowed& allowed_files();

// A byte range already checked against the file's size: [first, first + length).
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};

enum class RangeCheck { Whole, Part, Unsatisfiable };

// Reads a "Range: bytes=..." header against a file of `size` bytes. One range only; anything we do
// not understand is answered whole, as HTTP allows.
std::pair<RangeCheck, ByteRange> check_range(std::optional<std::string_view> header, std::uint64_t size);

struct Response {
    int status = 200;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string content_type;
    // The body: `file` from `body_range`, or `text` when there is no file.
    posix::Fd file;
    ByteRange body_range;
    std::string text;
};

// NOTE: range requests are answered in pieces of at most this size, which media players follow with
// further requests. The engine pulls a scheme's answer as fast as the disk gives it, whether or not the
// page reads it, so the piece bounds what one request can have in flight.
inline constexpr std::uint64_t kMaxPiece = 1024 * 1024;

// Answers one request for `path`: only an allowed regular file, with its type, ranges honoured.
Response respond(const Allowed& allowed, const std::string& path, std::optional<std::string_view> range_header);

// An answer without a file: `text` as plain text, never sniffed or cached.
Response refusal(int status, std::string reason, std::string text);

// The MIME type we serve for a file name.
std::string content_type_for(std::string_view path);

} // namespace qv::assets
