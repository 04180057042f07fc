// The local disk as a storage: listings, reads, walks by folder handle, and writes through a
// temporary sibling.
#include "storage/local.hpp"

#include "platform/atomic_file.hpp"
#include "platform/trash.hpp"
#include "storage/local_listing.hpp"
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

static bool same_item(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder `path` names or, when it is not there yet, the nearest one above it.
static Result<posix::Fd> open_nearest_folder(std::string path) {
    for (;;) {
        auto folder = posix::open(path, O_PATH | O_DIRECTORY);
        if (folder)
            return folder;
        auto above = split_path(path);
        if (above.name.empty() || above.folder.empty())
            return folder;
        path = std::move(above.folder);
    }
}

// NOTE: the walk goes up through "..", which the system resolves on the real folders whatever path
// led down, so another spelling or a link cannot hide that `path` lies in `folder`.
static bool inside_folder(const struct stat& folder, const std::string& path) {
    auto current = open_nearest_folder(path);
    if (!current)
        return false;
    for (;;) {
        auto here = posix::stat_fd(current->get());
        if (!here)
            return false;
        if (same_item(*here, folder))
            return true;
        auto parent = posix::open_at(current->get(), "..", O_PATH | O_DIRECTORY);
        if (!parent)
            return false;
        auto above = posix::stat_fd(parent->get());
        if (!above || same_item(*above, *here))
            return false;
        current = std::move(parent);
    }
}

namespace {

class FileReader final : public Reader {
  public:
    FileReader(posix::Fd fd, std::string shown, std::optional<Opened> opened = std::nullopt)
        : m_fd(std::move(fd)), m_shown(std::move(shown)), m_opened(opened) {}
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> out) override {
        return in_context(posix::read_full_at(m_fd.get(), out, offset), m_shown);
    }
    std::optional<Opened> opened() const override { return m_opened; }
    int fd() const { return m_fd.get(); }

  private:
    posix::Fd m_fd;
    std::string m_shown;
    std::optional<Opened> m_opened;
};

// Whether a failed copy inside the kernel only means that these two files cannot do it.
bool kernel_copy_refused(const Error& error) {
    int code = error.os_code();
    return code == EXDEV || code == EINVAL || code == ENOSYS || code == EOPNOTSUPP || code == EBADF;
}

class FileWriter final : public Writer {
  public:
    explicit FileWriter(AtomicFile file) : m_file(std::move(file)) {}
    Result<void> write(std::span<const std::byte> data) override { return m_file.write(data); }
    Result<void> commit(Replace replace) override { return m_file.commit(replace); }
    Result<void> commit_as(const Place& target, Replace replace) override {
        return m_file.commit_as(target.file, replace);
    }
    Result<std::optional<std::size_t>> copy_from(Reader& source, std::uint64_t offset, std::size_t count) override {
        auto* file = dynamic_cast<FileReader*>(&source);
        if (!file || !m_kernel_copy)
            return std::optional<std::size_t>();
        auto copied = posix::copy_file_range(file->fd(), offset, m_file.fd(), count);
        if (copied)
            return std::optional<std::size_t>(*copied);
        if (kernel_copy_refused(copied.error())) {
            m_kernel_copy = false;
            return std::optional<std::size_t>();
        }
        return fail(copied.error().with_context(m_file.temporary_path()));
    }

  private:
    AtomicFile m_file;
    bool m_kernel_copy = true;
};

// An item named inside a folder the walk holds open (AT_FDCWD and the whole path for a job's own
// source); `path` names it in texts and where only a path will do.
class LocalItem final : public Item {
  public:
    LocalItem(int dir_fd, std::string name, std::string path, std::optional<struct stat> seen)
        : m_dir_fd(dir_fd), m_name(std::move(name)), m_path(std::move(path)), m_seen(seen) {}

    Result<Info> stat(Follow follow) override {
        auto how = follow == Follow::Yes ? posix::Follow::Yes : posix::Follow::No;
        if (follow == Follow::No && m_seen)
            return info_of(*m_seen);
        return info_of(TRY(in_context(posix::stat_at(m_dir_fd, m_name, how), m_path)));
    }

    // NOTE: an item seen as a regular file is opened without following a link swapped in since;
    // O_NONBLOCK so that a FIFO swapped in is never waited on.
    Result<std::unique_ptr<Reader>> open_read() override {
        int no_link = m_seen && S_ISREG(m_seen->st_mode) ? O_NOFOLLOW : 0;
        auto fd = TRY(in_context(posix::open_at(m_dir_fd, m_name, O_RDONLY | O_NONBLOCK | O_NOCTTY | no_link), m_path));
        auto opened = TRY(in_context(posix::stat_fd(fd.get()), m_path));
        Opened facts{type_of(opened.st_mode), static_cast<std::uint64_t>(opened.st_size), opened.st_mode & 0777};
        return std::make_unique<FileReader>(std::move(fd), m_path, facts);
    }

    Result<void> rename(const Place& to, Replace replace) override {
        if (replace == Replace::Yes)
            return posix::rename_at_replace(m_dir_fd, m_name, to.file);
        return posix::rename_at_noreplace(m_dir_fd, m_name, to.file);
    }

    bool is(const Place& other) override {
        auto own = posix::stat_at(m_dir_fd, m_name, posix::Follow::Yes);
        auto theirs = posix::stat(other.file, posix::Follow::Yes);
        return own && theirs && same_item(*own, *theirs);
    }

    bool holds(const Place& other) override {
        auto own = posix::stat_at(m_dir_fd, m_name, posix::Follow::Yes);
        return own && S_ISDIR(own->st_mode) && inside_folder(*own, other.file);
    }

    Result<void> remove_empty_folder() override { return posix::unlink_at(m_dir_fd, m_name, AT_REMOVEDIR); }

    // NOTE: by path, which the Recycle Bin needs, and only while that path still leads to the file
    // that was copied.
    Result<void> remove_moved() override {
        auto now = posix::stat(m_path, posix::Follow::No);
        auto seen = m_seen ? Result<struct stat>(*m_seen) : posix::stat_at(m_dir_fd, m_name, posix::Follow::No);
        if (!now || !seen || !same_item(*now, *seen))
            return fail(Error::from_errno(ENOENT, m_path));
        return send_to_recycle_bin({m_path});
    }

  private:
    int m_dir_fd;
    std::string m_name;
    std::string m_path;
    std::optional<struct stat> m_seen;
};

class LocalStorage final : public Storage {
  public:
    Result<Listing> list(const Place& folder) override {
        Listing listing;
        auto rows = TRY(read_folder(folder, listing));
        listing.entries = rows.entries();
        return listing;
    }

    Result<json_text::Written> list_text(const Place& folder) override {
        Listing frame;
        auto rows = TRY(read_folder(folder, frame));
        return rows.listing_text(frame);
    }

    Result<Info> stat(const Place& item, Follow follow) override {
        auto how = follow == Follow::Yes ? posix::Follow::Yes : posix::Follow::No;
        auto st = TRY(in_context(posix::stat(item.file, how), name_text(item.file)));
        return info_of(st);
    }

    Result<std::unique_ptr<Reader>> open_read(const Place& file) override {
        auto fd = TRY(open_regular_file(file.file, name_text(file.file)));
        return std::make_unique<FileReader>(std::move(fd), file.file);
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
        auto created = TRY(AtomicFile::create(file.file, mode, Durability::WrittenBack));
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

    Result<std::unique_ptr<Item>> item(const Place& place) override {
        return std::make_unique<LocalItem>(AT_FDCWD, place.file, place.file, std::nullopt);
    }

    // NOTE: by folder handle with O_NOFOLLOW on every step and a bounded number of descriptors, so
    // neither a link swapped in mid-walk nor a tree deeper than the descriptor limit leads astray.
    Result<void> walk_items(const Place& root, const ItemVisitor& visit) override {
        auto seen = TRY(in_context(posix::stat(root.file, posix::Follow::No), root.file));
        LocalItem top(AT_FDCWD, root.file, root.file, seen);
        Enter enter = TRY(visit(WalkItem{{}, {}, info_of(seen)}, top));
        if (!S_ISDIR(seen.st_mode) || enter == Enter::No)
            return {};
        auto walk = TRY(LocalWalk::open(root.file, Hidden::Walked, PseudoFileSystems::Walked));
        WalkEntry entry;
        for (;;) {
            StepKind step = walk.next_visible_entry(entry);
            if (auto lost = walk.take_error())
                return fail(*lost);
            if (step == StepKind::End)
                return {};
            if (step == StepKind::Error || entry.is_root())
                continue;
            std::string path = join_path(entry.folder->path, entry.name);
            const struct stat* st = entry.read_metadata();
            if (!st)
                return fail(Error::from_errno(ENOENT, path));
            LocalItem item(entry.dir_fd, entry.at_name, std::move(path), *st);
            Enter visited = TRY(visit(WalkItem{entry.folder->relative, entry.name, info_of(*st)}, item));
            if (visited == Enter::No)
                walk.skip_folder();
        }
    }

  private:
    // The folder's rows, and everything else of its listing in `frame`.
    static Result<LocalRows> read_folder(const Place& folder, Listing& frame) {
        WalkClock clock;
        const std::string& given = folder.file;
        auto canonical = TRY(in_context(posix::real_path(given), name_text(given)));
        Place resolved{PlaceKind::Local, canonical, {}, {}};
        std::string shown = name_text(canonical);
        // NOTE: O_NONBLOCK so that a FIFO given as a folder answers "Not a directory" instead of waiting.
        auto opened = TRY(in_context(posix::open(canonical, O_RDONLY | O_DIRECTORY | O_NONBLOCK), shown));
        auto rows = LocalRows::read(opened);

        frame.path = shown;
        frame.parent = parent_text(resolved);
        if (auto space = volume_space(canonical)) {
            frame.free_bytes = space->available;
            frame.total_bytes = space->total;
        }
        frame.walk_ms = clock.elapsed_ms();
        return rows;
    }
};

} // namespace

std::unique_ptr<Storage> local_storage() { return std::make_unique<LocalStorage>(); }

} // namespace qv::storage
