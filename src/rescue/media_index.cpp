// Whether the media data that an ISO base media file's index points at lies inside the file.
#include "rescue/media.hpp"
#include "rescue/media_detail.hpp"

#include <algorithm>
#include <limits>

namespace qv::rescue::detail {

namespace {

// NOTE: an index larger than this is not read into memory; such a file is judged by its boxes alone.
constexpr std::uint64_t kIndexLimit = 64 * 1024 * 1024;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

const char* const kPastEnd = "media data runs past the end of the file: the download stopped early";

using Span = std::span<const std::uint8_t>;

std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
    return a != 0 && b > kMax / a ? kMax : a * b;
}

// Big-endian numbers from a box body; a read past its end marks the body damaged and answers 0.
class Cursor {
  public:
    explicit Cursor(Span body) : m_body(body) {}

    std::uint64_t number(std::size_t width) {
        if (width > remaining()) {
            mark_damaged();
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value = value << 8 | m_body[m_pos + i];
        m_pos += width;
        return value;
    }
    void skip(std::size_t count) {
        if (count > remaining())
            mark_damaged();
        else
            m_pos += count;
    }
    void mark_damaged() {
        m_damaged = true;
        m_pos = m_body.size();
    }
    std::size_t remaining() const { return m_body.size() - m_pos; }
    bool damaged() const { return m_damaged; }

  private:
    Span m_body;
    std::size_t m_pos = 0;
    bool m_damaged = false;
};

// The body of the first child box of `type` in `parent`, or nothing. A child that runs past its parent
// ends the search.
std::optional<Span> child(Span parent, std::string_view type) {
    while (parent.size() >= 8) {
        Cursor in(parent);
        std::uint64_t size = in.number(4);
        std::string_view found(reinterpret_cast<const char*>(parent.data() + 4), 4);
        in.skip(4);
        std::uint64_t header = 8;
        if (size == 1) {
            size = in.number(8);
            header = 16;
        }
        if (size == 0)
            size = parent.size();
        if (in.damaged() || size < header || size > parent.size())
            return std::nullopt;
        if (found == type)
            return parent.subspan(std::size_t(header), std::size_t(size - header));
        parent = parent.subspan(std::size_t(size));
    }
    return std::nullopt;
}

std::optional<Span> descend(Span box, std::initializer_list<std::string_view> path) {
    std::optional<Span> at = box;
    for (auto type : path) {
        at = child(*at, type);
        if (!at)
            return std::nullopt;
    }
    return at;
}

struct SampleRun {
    std::uint64_t first_chunk;
    std::uint64_t samples_per_chunk;
};

// Checks one track's chunks: each chunk's offset plus the sizes of its samples must lie within the file.
Problem track_problem(Span sample_table, std::uint64_t file_size) {
    auto offsets_box = child(sample_table, "stco");
    std::size_t offset_width = 4;
    if (!offsets_box) {
        offsets_box = child(sample_table, "co64");
        offset_width = 8;
    }
    if (!offsets_box)
        return Problem();
    Cursor offsets(*offsets_box);
    offsets.skip(4);
    std::uint64_t chunk_count = offsets.number(4);

    std::vector<SampleRun> runs;
    if (auto runs_box = child(sample_table, "stsc")) {
        Cursor in(*runs_box);
        in.skip(4);
        std::uint64_t count = in.number(4);
        for (std::uint64_t i = 0; i < count && !in.damaged(); ++i) {
            SampleRun run{.first_chunk = in.number(4), .samples_per_chunk = in.number(4)};
            in.skip(4);
            runs.push_back(run);
        }
        if (in.damaged())
            return "box 'stsc' is damaged";
    }
    std::uint64_t uniform_size = 0;
    std::uint64_t sample_count = 0;
    std::optional<Cursor> sizes;
    if (auto sizes_box = child(sample_table, "stsz")) {
        sizes.emplace(*sizes_box);
        sizes->skip(4);
        uniform_size = sizes->number(4);
        sample_count = sizes->number(4);
        if (sizes->damaged() || (uniform_size == 0 && sizes->remaining() / 4 < sample_count))
            return "box 'stsz' is damaged";
    }

    std::uint64_t sample = 0;
    std::size_t run = 0;
    for (std::uint64_t chunk = 1; chunk <= chunk_count; ++chunk) {
        std::uint64_t offset = offsets.number(offset_width);
        if (offsets.damaged())
            return "box '" + std::string(offset_width == 4 ? "stco" : "co64") + "' is damaged";
        while (run + 1 < runs.size() && runs[run + 1].first_chunk <= chunk)
            ++run;
        std::uint64_t in_chunk =
            runs.empty() || runs[run].first_chunk > chunk ? 0 : runs[run].samples_per_chunk;
        in_chunk = std::min(in_chunk, sample_count - sample);
        std::uint64_t bytes = 0;
        if (uniform_size != 0) {
            bytes = saturating_multiply(in_chunk, uniform_size);
        } else {
            for (std::uint64_t i = 0; i < in_chunk; ++i)
                bytes = saturating_add(bytes, sizes->number(4));
        }
        sample += in_chunk;
        if (saturating_add(offset, bytes) > file_size)
            return kPastEnd;
    }
    return Problem();
}

Problem movie_problem(Span movie, std::uint64_t file_size) {
    std::size_t pos = 0;
    // Every track of the movie; a track's data may sit anywhere in the file.
    while (movie.size() - pos >= 8) {
        auto track = child(movie.subspan(pos), "trak");
        if (!track)
            return Problem();
        if (auto sample_table = descend(*track, {"mdia", "minf", "stbl"}))
            if (auto problem = track_problem(*sample_table, file_size))
                return problem;
        pos = std::size_t(track->data() + track->size() - movie.data());
    }
    return Problem();
}

std::uint64_t sized_number(Cursor& in, std::uint64_t width) {
    if (width != 0 && width != 4 && width != 8) {
        in.mark_damaged();
        return 0;
    }
    return in.number(std::size_t(width));
}

// Checks the item locations: every extent stored in this file must lie within it.
Problem items_problem(Span meta, std::uint64_t file_size) {
    if (meta.size() < 4)
        return "box 'meta' is damaged";
    auto locations = child(meta.subspan(4), "iloc");
    if (!locations)
        return Problem();
    Cursor in(*locations);
    std::uint64_t version = in.number(1);
    in.skip(3);
    std::uint64_t sizes = in.number(1);
    std::uint64_t more_sizes = in.number(1);
    std::uint64_t offset_size = sizes >> 4, length_size = sizes & 0x0F;
    std::uint64_t base_offset_size = more_sizes >> 4;
    std::uint64_t index_size = version == 0 ? 0 : more_sizes & 0x0F;
    std::uint64_t item_count = in.number(version < 2 ? 2 : 4);
    for (std::uint64_t item = 0; item < item_count && !in.damaged(); ++item) {
        in.skip(version < 2 ? 2 : 4); // item id
        std::uint64_t construction = version == 0 ? 0 : in.number(2) & 0x0F;
        std::uint64_t data_reference = in.number(2);
        std::uint64_t base = sized_number(in, base_offset_size);
        std::uint64_t extent_count = in.number(2);
        for (std::uint64_t extent = 0; extent < extent_count && !in.damaged(); ++extent) {
            if (index_size != 0)
                sized_number(in, index_size);
            std::uint64_t offset = sized_number(in, offset_size);
            std::uint64_t length = sized_number(in, length_size);
            // Only data in this file counts: not data inside the index itself nor in another file.
            if (construction != 0 || data_reference != 0 || in.damaged())
                continue;
            if (saturating_add(saturating_add(base, offset), length) > file_size)
                return kPastEnd;
        }
    }
    if (in.damaged())
        return "box 'iloc' is damaged";
    return Problem();
}

} // namespace

// NOTE: the top-level boxes alone cannot show a download cut at a box boundary (just after the index,
// or just after the media data when the index comes last), so the index itself must be there and every
// piece of media data it points at must lie in the file.
Result<Problem> index_problem(int fd, std::uint64_t size, const std::vector<TopBox>& boxes, IndexKind kind) {
    std::string_view type = kind == IndexKind::Movie ? "moov" : "meta";
    auto index =
        std::find_if(boxes.begin(), boxes.end(), [&](const TopBox& box) { return box.type == type; });
    if (index == boxes.end())
        return "no '" + std::string(type) + "' box: the download stopped early";
    std::uint64_t body_size = index->size - index->header;
    if (body_size > kIndexLimit)
        return Problem();
    Bytes body = TRY(read_at(fd, index->offset + index->header, body_size));
    if (body.size() < body_size)
        return kPastEnd;
    return kind == IndexKind::Movie ? movie_problem(body, size) : items_problem(body, size);
}

} // namespace qv::rescue::detail
