// The local disk as a storage: listings, reads, walks by folder handle, and writes through a
// temporary sibling.
#include "storage/local.hpp"

#include "platform/atomic_file.hpp"
#include "storage/local_walk.hpp"
#include "storage/walk_clock.hpp"

#include <cerrno>
#include <limits>
#include <optional>

#include <fcntl.h>

namespace qv::storage {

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
    entry.name = name_text(raw_name);
    entry.is_dir = is_dir;
    if (!is_dir) {
        entry.ext = extension_of(raw_name);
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

static Result<void> require_regular(const struct stat& st, std::string_view shown) {
    if (S_ISREG(st.st_mode))
        return {};
    if (S_ISDIR(st.st_mode))
        return fail(Error::from_errno(EISDIR, shown));
    return fail(std::string(shown) + ": not a regular file");
}

Result<posix::Fd> open_regular_file(const std::string& path, std::string_view shown) {
    // Checked before opening: opening some devices has effects of its own.
    auto before = TRY(in_context(posix::stat(path, posix::Follow::Yes), shown));
    TRY(require_regular(before, shown));
    auto fd = TRY(in_context(posix::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY), shown));
    // And again on what was opened, in case the path was swapped in between.
    auto opened = TRY(in_context(posix::stat_fd(fd.get()), shown));
    TRY(require_regular(opened, shown));
    return fd;
}

static ItemType type_of(mode_t mode) {
    if (S_ISREG(mode))
        return ItemType::File;
    if (S_ISDIR(mode))
        return ItemType::Folder;
    if (S_ISLNK(mode))
        return ItemType::Link;
    return ItemType::Other;
}

static Info info_of(const struct stat& st) {
    return Info{type_of(st.st_mode), static_cast<std::uint64_t>(st.st_size), posix::mtime_ms(st)};
}

namespace {

class FileReader final : public Reader {
  public:
    explicit FileReader(posix::Fd fd) : m_fd(std::move(fd)) {}
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> out) override {
        return posix::read_full_at(m_fd.get(), out, offset);
    }

  private:
    posix::Fd m_fd;
};

class FileWriter final : public Writer {
  public:
    explicit FileWriter(AtomicFile file) : m_file(std::move(file)) {}
    Result<void> write(std::span<const std::byte> data) override { return m_file.write(data); }
    Result<void> commit(Replace replace) override { return m_file.commit(replace); }

  private:
    AtomicFile m_file;
};

class LocalStorage final : public Storage {
  public:
    Result<Listing> list(const Place& folder) override {
        WalkClock clock;
        const std::string& given = folder.file;
        auto canonical = TRY(in_context(posix::real_path(given), name_text(given)));
        Place resolved{PlaceKind::Local, canonical, {}, {}};
        std::string shown = name_text(canonical);
        // NOTE: O_NONBLOCK so that a FIFO given as a folder answers "Not a directory" instead of waiting.
        auto opened = TRY(in_context(posix::open(canonical, O_RDONLY | O_DIRECTORY | O_NONBLOCK), shown));
        auto entries = TRY(in_context(read_entries(std::move(opened)), shown));

        Listing listing;
        listing.path = shown;
        listing.parent = parent_text(resolved);
        listing.entries = std::move(entries);
        if (auto space = volume_space(canonical)) {
            listing.free_bytes = space->available;
            listing.total_bytes = space->total;
        }
        listing.walk_ms = clock.elapsed_ms();
        return listing;
    }

    Result<Info> stat(const Place& item, Follow follow) override {
        auto how = follow == Follow::Yes ? posix::Follow::Yes : posix::Follow::No;
        auto st = TRY(in_context(posix::stat(item.file, how), name_text(item.file)));
        return info_of(st);
    }

    Result<std::unique_ptr<Reader>> open_read(const Place& file) override {
        auto fd = TRY(open_regular_file(file.file, name_text(file.file)));
        return std::make_unique<FileReader>(std::move(fd));
    }

    Result<void> walk(const Place& root, const WalkVisitor& visit) override {
        auto walk = TRY(LocalWalk::open(root.file, Hidden::Walked, PseudoFileSystems::Skipped));
        WalkEntry entry;
        for (;;) {
            StepKind step = walk.next_visible_entry(entry);
            if (step == StepKind::End)
                return {};
            if (step == StepKind::Error || entry.is_root())
                continue;
            const struct stat* st = entry.read_metadata();
            if (!st)
                continue;
            Enter enter = visit(WalkItem{entry.folder->relative, entry.name, info_of(*st)});
            if (enter == Enter::No)
                walk.skip_folder();
        }
    }

    Result<std::unique_ptr<Writer>> create(const Place& file, mode_t mode) override {
        auto created = TRY(AtomicFile::create(file.file, mode));
        return std::make_unique<FileWriter>(std::move(created));
    }

    Result<void> make_folder(const Place& folder) override { return posix::make_dir(folder.file, 0777); }

    Result<void> remove(const Place& item) override {
        auto st = TRY(posix::stat(item.file, posix::Follow::No));
        return posix::unlink_at(AT_FDCWD, item.file, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
    }

    Result<void> rename(const Place& from, const Place& to) override {
        return posix::rename_noreplace(from.file, to.file);
    }
};

} // namespace

std::unique_ptr<Storage> local_storage() { return std::make_unique<LocalStorage>(); }

} // namespace qv::storage
