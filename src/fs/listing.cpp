// Local folder listings: the canonical path, one row per entry, the volume's figures.
#include "fs/listing.hpp"

#include "fs/path_kind.hpp"
#include "fs/walk_clock.hpp"
#include "platform/posix.hpp"
#include "base/text.hpp"

#include <limits>

#include <fcntl.h>

namespace qv::fs {

static constexpr std::string_view kDrives = "drives://";

static std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        return std::numeric_limits<std::uint64_t>::max();
    return product;
}

Result<VolumeSpace> volume_space(const std::string& path) {
    auto st = TRY(posix::statvfs(path));
    std::uint64_t block = st.f_frsize ? st.f_frsize : st.f_bsize;
    return VolumeSpace{
        .free = saturating_product(block, st.f_bfree),
        .available = saturating_product(block, st.f_bavail),
        .total = saturating_product(block, st.f_blocks),
        .cluster = block,
    };
}

// A link counts as a folder when what it leads to is one; a broken or unreachable link is a file.
static bool leads_to_folder(int dir_fd, const char* name) {
    auto target = posix::stat_at(dir_fd, name, posix::Follow::Yes);
    return target && S_ISDIR(target->st_mode);
}

// One row from the entry's own facts; none when they cannot be read (the entry vanished meanwhile).
static std::optional<ListEntry> entry_of(int dir_fd, const char* raw_name) {
    auto own = posix::stat_at(dir_fd, raw_name, posix::Follow::No);
    if (!own)
        return std::nullopt;
    bool is_dir = S_ISDIR(own->st_mode) || (S_ISLNK(own->st_mode) && leads_to_folder(dir_fd, raw_name));
    ListEntry entry;
    entry.name = lossy_utf8(raw_name);
    entry.is_dir = is_dir;
    if (!is_dir) {
        entry.ext = extension_of(entry.name);
        entry.size = static_cast<std::uint64_t>(own->st_size);
    }
    entry.mtime_ms = posix::mtime_ms(*own);
    entry.hidden = raw_name[0] == '.';
    return entry;
}

static Result<std::vector<ListEntry>> read_entries(posix::Fd folder) {
    auto dir = TRY(posix::Dir::open(std::move(folder)));
    std::vector<ListEntry> entries;
    while (const ::dirent* raw = dir.next()) {
        if (auto entry = entry_of(dir.fd(), raw->d_name))
            entries.push_back(std::move(*entry));
    }
    return entries;
}

static std::string parent_of(const std::string& canonical) {
    if (canonical == "/")
        return std::string(kDrives);
    auto slash = canonical.rfind('/');
    if (slash == 0)
        return "/";
    return lossy_utf8(std::string_view(canonical).substr(0, slash));
}

Result<Listing> list_local_dir(std::string_view path) {
    WalkClock clock;
    TRY(check_local_path(path));
    std::string given(path);
    auto canonical = TRY(in_context(posix::real_path(given), given));
    std::string shown = lossy_utf8(canonical);
    // NOTE: O_NONBLOCK so that a FIFO given as a folder answers "Not a directory" instead of waiting.
    auto folder = TRY(in_context(posix::open(canonical, O_RDONLY | O_DIRECTORY | O_NONBLOCK), shown));
    auto entries = TRY(in_context(read_entries(std::move(folder)), shown));

    Listing listing;
    listing.path = shown;
    listing.parent = parent_of(canonical);
    listing.entries = std::move(entries);
    if (auto space = volume_space(canonical)) {
        listing.free_bytes = space->available;
        listing.total_bytes = space->total;
    }
    listing.walk_ms = clock.elapsed_ms();
    return listing;
}

} // namespace qv::fs
