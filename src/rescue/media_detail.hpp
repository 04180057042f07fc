// Inside the media check: the reader the stream walks share and the per-format completeness tests.
#pragma once

#include "base/bytes.hpp"
#include "base/error.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::rescue::detail {

// A sum of file offsets and lengths, held at the largest value instead of wrapping.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Why a completeness test failed; nothing when the file is whole.
using Problem = std::optional<std::string>;

// Reads a file front to back in large windows, for walks that must see every byte of the scan data.
class ForwardReader {
  public:
    ForwardReader(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}

    // The bytes from `pos` to the end of the window that holds it; empty at or past the end of the file.
    Result<std::span<const std::uint8_t>> from(std::uint64_t pos);
    // The byte at `pos`, or nothing at or past the end of the file.
    Result<std::optional<std::uint8_t>> byte(std::uint64_t pos);

  private:
    int m_fd;
    std::uint64_t m_size;
    std::uint64_t m_start = 0;
    Bytes m_window;
};

// A top-level box of an ISO base media file: where it starts, its header's length and its whole size.
struct TopBox {
    std::string type;
    std::uint64_t offset = 0;
    std::uint64_t header = 0;
    std::uint64_t size = 0;
};

struct TopBoxes {
    std::vector<TopBox> boxes;
    std::string problem;
};

Result<TopBoxes> walk_boxes(int fd, std::uint64_t end);

// The JPEG walk: marker segments, then the scan data, to the main image's end-of-image marker.
Result<Problem> jpeg_problem(int fd, std::uint64_t size);
// The GIF walk: the blocks, each one's sub-blocks skipped, to the trailer.
Result<Problem> gif_problem(int fd, std::uint64_t size);
// Whether the media data that the file's index ("moov" for `movie`, else "meta") points at lies in the file.
enum class IndexKind { Movie, Items };
Result<Problem> index_problem(int fd, std::uint64_t size, const std::vector<TopBox>& boxes, IndexKind kind);

} // namespace qv::rescue::detail
