// Content search: 64 KiB fills, a binary test on the first 8 KiB, lines of at most 1 MiB.
#include "find/content.hpp"

#include "platform/posix.hpp"

#include <re2/re2.h>

#include <cstring>

namespace qv::find::detail {

ContentSearch::ContentSearch(const re2::RE2& pattern, bool fits_many_lines, const std::atomic<bool>& cancel)
    : m_pattern(pattern), m_fits_many_lines(fits_many_lines), m_cancel(cancel), m_buffer(kFillBytes) {}

bool ContentSearch::line_matches(std::string_view line) const {
    return m_pattern.Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), re2::RE2::UNANCHORED,
                           nullptr, 0);
}

ContentSearch::Scan ContentSearch::test_line(std::string_view line) {
    if (cancelled())
        return Scan::Stopped;
    return line_matches(line) ? Scan::Match : Scan::NoMatch;
}

bool ContentSearch::file_matches(int fd) {
    std::span<char> buffer(m_buffer);
    m_line.clear();
    // The first fill holds at least the binary window, unless the file is shorter.
    std::size_t filled = 0;
    bool at_end = false;
    while (filled < kBinaryWindow) {
        auto n = posix::read(fd, std::as_writable_bytes(buffer.subspan(filled)));
        if (!n)
            return false;
        if (*n == 0) {
            at_end = true;
            break;
        }
        filled += *n;
    }
    if (std::memchr(buffer.data(), 0, std::min(filled, kBinaryWindow)))
        return false;

    for (;;) {
        Scan scan = scan_fill(std::string_view(buffer.data(), filled));
        if (scan != Scan::NoMatch)
            return scan == Scan::Match;
        if (at_end)
            break;
        auto n = posix::read(fd, std::as_writable_bytes(buffer));
        if (!n)
            return false;
        if (*n == 0)
            break;
        filled = *n;
    }
    // The last line, which has no line feed.
    if (m_line.empty())
        return false;
    return test_line(m_line) == Scan::Match;
}

// Tests every line that ends inside this fill; the start of a line that goes on is kept.
ContentSearch::Scan ContentSearch::scan_fill(std::string_view fill) {
    while (!m_line.empty() && !fill.empty()) {
        std::size_t room = kMaxLineBytes - m_line.size();
        std::string_view part = fill.substr(0, std::min(room, fill.size()));
        std::size_t feed = part.find('\n');
        if (feed != std::string_view::npos)
            part = part.substr(0, feed + 1);
        m_line += part;
        fill.remove_prefix(part.size());
        if (feed == std::string_view::npos && m_line.size() < kMaxLineBytes)
            return Scan::NoMatch;
        // A whole line, or a piece of a longer one as large as a line may be.
        Scan scan = test_line(m_line);
        m_line.clear();
        if (scan != Scan::NoMatch)
            return scan;
    }
    std::size_t last_feed = fill.rfind('\n');
    if (last_feed != std::string_view::npos) {
        Scan scan = scan_whole_lines(fill.substr(0, last_feed + 1));
        if (scan != Scan::NoMatch)
            return scan;
        fill.remove_prefix(last_feed + 1);
    }
    m_line.assign(fill);
    return Scan::NoMatch;
}

// Lines that lie whole inside one fill, each ending in a line feed; none is longer than a fill.
ContentSearch::Scan ContentSearch::scan_whole_lines(std::string_view lines) {
    if (!m_fits_many_lines) {
        while (!lines.empty()) {
            std::size_t end = lines.find('\n') + 1;
            Scan scan = test_line(lines.substr(0, end));
            if (scan != Scan::NoMatch)
                return scan;
            lines.remove_prefix(end);
        }
        return Scan::NoMatch;
    }
    // Every match inside a line is a match inside the run of lines, so no match in the run means
    // no matching line; a match in the run is confirmed on its own line, from the leftmost on.
    while (!lines.empty()) {
        if (cancelled())
            return Scan::Stopped;
        re2::StringPiece found;
        if (!m_pattern.Match(re2::StringPiece(lines.data(), lines.size()), 0, lines.size(),
                             re2::RE2::UNANCHORED, &found, 1))
            return Scan::NoMatch;
        std::size_t at = static_cast<std::size_t>(found.data() - lines.data());
        if (at >= lines.size())
            return Scan::NoMatch;
        std::size_t feed_before = at == 0 ? std::string_view::npos : lines.rfind('\n', at - 1);
        std::size_t start = feed_before == std::string_view::npos ? 0 : feed_before + 1;
        std::size_t end = lines.find('\n', at) + 1;
        Scan scan = test_line(lines.substr(start, end - start));
        if (scan != Scan::NoMatch)
            return scan;
        lines.remove_prefix(end);
    }
    return Scan::NoMatch;
}

} // namespace qv::find::detail
