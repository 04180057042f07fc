// Looking for a line that matches the text pattern inside one file.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace qv::find::detail {

inline constexpr std::size_t kFillBytes = 65'536;
inline constexpr std::size_t kBinaryWindow = 8'192;
inline constexpr std::size_t kMaxLineBytes = 1'048'576;

// One per search: it keeps the read buffer and the line being put together across fills.
class ContentSearch {
public:
    ContentSearch(const re2::RE2& pattern, bool fits_many_lines, const std::atomic<bool>& cancel);

    // True when a line of the open file matches. A binary file, a read failure and a set cancel
    // flag all answer false.
    bool file_matches(int fd);

private:
    enum class Scan { Match, NoMatch, Stopped };

    Scan scan_fill(std::string_view fill);
    Scan scan_whole_lines(std::string_view lines);
    Scan test_line(std::string_view line);
    bool line_matches(std::string_view line) const;
    bool cancelled() const { return m_cancel.load(); }

    const re2::RE2& m_pattern;
    bool m_fits_many_lines;
    const std::atomic<bool>& m_cancel;
    std::vector<char> m_buffer;
    std::string m_line; // the start of a line that goes on in the next fill
};

} // namespace qv::find::detail
