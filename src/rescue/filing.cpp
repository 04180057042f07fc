// The filing worker: finds the next verified download outside its folder, moves it in on the blocking
// pool, records where it went, and goes on until nothing is left.
#include "rescue/filing.hpp"

#include "base/paths.hpp"
#include "platform/posix.hpp"
#include "rescue/operations.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <utility>

namespace qv {

namespace {

constexpr std::uint64_t kLastNumber = 999;
constexpr std::size_t kCopyBuffer = 1024 * 1024;

bool ready_to_file(const Item& item) {
    return (item.state == ItemState::Verified || item.state == ItemState::Deleted) &&
           !item.local_path.empty() && item.file_error.empty() && !item.dest_dir.empty() &&
           !download_filed(item);
}

// Errors after which a move can still be done as a copy: another file system, or one that cannot
// rename without replacing.
bool copy_instead(const Error& error) {
    int code = error.os_code();
    return code == EXDEV || code == EINVAL || code == ENOSYS || code == ENOTSUP || code == EOPNOTSUPP;
}

// Errors of a file system that has no hard links (FAT, exFAT, many FUSE mounts).
bool no_links(const Error& error) {
    int code = error.os_code();
    return code == EPERM || code == ENOSYS || code == ENOTSUP || code == EOPNOTSUPP || code == EINVAL;
}

bool taken(const Result<void>& result) {
    return !result && result.error().os_code() == EEXIST;
}

// The download's name at the n-th try: its own, then "<stem> (2).<ext>" and on.
std::string candidate(const std::string& folder, const std::string& name, std::uint64_t n) {
    std::string own = join_path(folder, name);
    return n == 1 ? own : numbered_name(own, n);
}

// ".qv-filing-<process>-<n>": hidden, unique within this process, short beside any name.
std::string temporary_name() {
    static std::atomic<std::uint64_t> counter{0};
    return ".qv-filing-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

// A whole copy of the download, flushed, in the destination folder under a hidden name, removed
// again unless it was put in place.
class Copy {
  public:
    static Result<Copy> make(const std::string& source, const std::string& folder, const std::string& target);
    Copy(Copy&& other) noexcept : m_path(std::exchange(other.m_path, {})), m_way(other.m_way) {}
    Copy& operator=(Copy&&) = delete;
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;
    ~Copy() {
        if (!m_path.empty())
            (void)posix::unlink(m_path);
    }

    // Gives the copy the name `target` unless something is there; false when something is. Where the
    // file system cannot rename without replacing, it links instead, and where it has no links either,
    // it reserves the name with O_EXCL and renames the copy over that empty file of its own.
    Result<bool> place(const std::string& target);

  private:
    enum class Way { Rename, Link, Reserve };
    explicit Copy(std::string path) : m_path(std::move(path)) {}
    Result<bool> place_by(Way way, const std::string& target);
    std::string m_path;
    Way m_way = Way::Rename;
};

// Answers how many bytes went across.
Result<std::uint64_t> copy_bytes(int from, int to) {
    auto buffer = std::make_unique_for_overwrite<std::byte[]>(kCopyBuffer);
    std::span<std::byte> chunk(buffer.get(), kCopyBuffer);
    std::uint64_t copied = 0;
    for (;;) {
        auto count = TRY(posix::read(from, chunk));
        if (count == 0)
            return copied;
        TRY(posix::write_all(to, chunk.first(count)));
        copied += count;
    }
}

Result<Copy> Copy::make(const std::string& source, const std::string& folder, const std::string& target) {
    auto input = TRY(in_context(posix::open(source, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY), target));
    auto seen = TRY(in_context(posix::stat_fd(input.get()), target));
    if (!S_ISREG(seen.st_mode))
        return fail(source + ": not a regular file");
    std::string path = join_path(folder, temporary_name());
    auto output = TRY(
        in_context(posix::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, seen.st_mode & 0777), target));
    Copy copy(std::move(path));
    auto copied = TRY(in_context(copy_bytes(input.get(), output.get()), target));
    // NOTE: a download still being written is not filed as whatever part of it was there.
    if (copied != std::uint64_t(seen.st_size))
        return fail(source + ": the file changed while it was copied");
    // As a rename would have kept it: the time the photo's file was made is what a folder sorts by.
    // NOTE: a file system that keeps no such time (some FUSE drivers) still takes the photo.
    (void)posix::set_times(output.get(), seen);
    TRY(in_context(posix::sync(output.get()), target));
    auto written = TRY(in_context(posix::stat_fd(output.get()), target));
    if (written.st_size != seen.st_size)
        return fail(target + ": the copy came out at " + std::to_string(written.st_size) + " bytes, not " +
                    std::to_string(seen.st_size));
    TRY(in_context(posix::close(std::move(output)), target));
    return copy;
}

Result<bool> Copy::place(const std::string& target) {
    for (;;) {
        auto placed = place_by(m_way, target);
        if (placed || !no_links(placed.error()) || m_way == Way::Reserve)
            return in_context(std::move(placed), target);
        m_way = m_way == Way::Rename ? Way::Link : Way::Reserve;
    }
}

Result<bool> Copy::place_by(Way way, const std::string& target) {
    switch (way) {
    case Way::Rename: {
        auto renamed = posix::rename_noreplace(m_path, target);
        if (taken(renamed))
            return false;
        TRY(renamed);
        m_path.clear();
        return true;
    }
    case Way::Link: {
        auto linked = posix::link(m_path, target);
        if (taken(linked))
            return false;
        TRY(linked);
        (void)posix::unlink(std::exchange(m_path, {}));
        return true;
    }
    case Way::Reserve: {
        auto reserved = posix::open(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (!reserved && reserved.error().os_code() == EEXIST)
            return false;
        TRY(reserved);
        reserved = posix::Fd();
        // Only the empty file made just now is replaced, and only by the whole copy.
        if (auto renamed = posix::rename_replace(m_path, target); !renamed) {
            (void)posix::unlink(target);
            return std::unexpected(renamed.error());
        }
        m_path.clear();
        return true;
    }
    }
    std::unreachable();
}

// The download, moved or copied into `folder` under the first free candidate name.
FilingResult move_into(const std::string& source, const std::string& folder, const std::string& name) {
    std::optional<Copy> copy;
    for (std::uint64_t n = 1; n <= kLastNumber; ++n) {
        std::string target = candidate(folder, name, n);
        if (!copy) {
            auto renamed = posix::rename_noreplace(source, target);
            if (renamed) {
                (void)posix::sync_folder(folder);
                return target;
            }
            if (taken(renamed))
                continue;
            if (!copy_instead(renamed.error()))
                return fail(renamed.error().with_context(target));
            copy.emplace(TRY(Copy::make(source, folder, target)));
        }
        if (!TRY(copy->place(target)))
            continue;
        TRY(in_context(posix::sync_folder(folder), target));
        // NOTE: a source that cannot go leaves a second copy in the download folder, not a failure.
        (void)posix::unlink(source);
        return target;
    }
    return fail("no free name for " + name_text(name) + " in " + name_text(folder));
}

// Runs `work` on `pool`; the awaiting coroutine resumes on its own executor with the result.
// NOTE: a plain function, not a coroutine: GCC 12 destroys a coroutine lambda's captures twice.
template <class F>
auto on_pool(boost::asio::thread_pool& pool, F work) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    return boost::asio::co_spawn(
        pool.get_executor(), [w = std::move(work)]() mutable -> boost::asio::awaitable<R> { co_return w(); },
        boost::asio::use_awaitable);
}

std::string exception_text(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown failure";
    }
}

boost::asio::awaitable<FilingResult> file_on(boost::asio::thread_pool& blocking, const Item& item) {
    auto work = [source = item.local_path, destination = item.dest_dir] {
        return file_into_folder(source, destination);
    };
    std::exception_ptr thrown;
    try {
        co_return co_await on_pool(blocking, std::move(work));
    } catch (...) {
        thrown = std::current_exception();
    }
    co_return fail("filing task failed: " + exception_text(thrown));
}

// Files until a scan finds nothing; the caller holds the busy flag.
boost::asio::awaitable<void> file_all(Store& store, boost::asio::thread_pool& blocking) {
    while (auto job = next_item_to_file(store)) {
        auto result = co_await file_on(blocking, job->item);
        record_filing(store, *job, result);
    }
}

} // namespace

std::optional<FilingJob> next_item_to_file(Store& store) {
    return store.read([](const std::vector<Item>& items) -> std::optional<FilingJob> {
        for (std::size_t index = 0; index < items.size(); ++index)
            if (ready_to_file(items[index]))
                return FilingJob{index, items[index]};
        return std::nullopt;
    });
}

void record_filing(Store& store, const FilingJob& job, const FilingResult& result) {
    store.change(1, [&](std::vector<Item>& items) {
        Item* item = nullptr;
        if (job.index < items.size() && items[job.index].media_key == job.item.media_key)
            item = &items[job.index];
        for (std::size_t index = 0; !item && index < items.size(); ++index)
            if (items[index].media_key == job.item.media_key)
                item = &items[index];
        if (!item)
            return;
        if (!result) {
            item->file_error = result.error().message();
            return;
        }
        item->local_path = *result;
        item->file_error.clear();
    });
}

FilingResult file_into_folder(const std::string& source, const std::string& destination) {
    auto from = parse_place(source);
    std::string name = from && from->kind == PlaceKind::Local ? split_path(from->file).name : std::string();
    if (name.empty())
        return fail("odd download path: " + source);
    auto to = TRY(parse_place(destination));
    if (to.kind != PlaceKind::Local)
        return fail("That operation is local-only for now");
    // NOTE: a folder that is gone is not made again here: with a USB key unplugged, it would appear
    // on the disk beneath the key's mount point. The folder is made when the item is queued.
    auto folder = TRY(in_context(posix::stat(to.file, posix::Follow::Yes), destination));
    if (!S_ISDIR(folder.st_mode))
        return fail(Error::from_errno(ENOTDIR, destination));
    if (auto seen = posix::stat(from->file, posix::Follow::No); seen && !S_ISREG(seen->st_mode))
        return fail(source + ": not a regular file");
    auto filed = TRY(move_into(from->file, to.file, name));
    return join_path(destination, name_text(split_path(filed).name));
}

boost::asio::awaitable<void> filing_worker(std::shared_ptr<Store> store, boost::asio::thread_pool& blocking) {
    auto& busy = store->filing_busy();
    if (busy.exchange(true))
        co_return;
    for (;;) {
        co_await file_all(*store, blocking);
        busy.store(false);
        // An item that became ready after the last scan, whose own start found this worker busy,
        // would otherwise wait for the next download report.
        if (!next_item_to_file(*store) || busy.exchange(true))
            co_return;
    }
}

void start_filing_worker(std::shared_ptr<Store> store, boost::asio::thread_pool& async,
                         boost::asio::thread_pool& blocking) {
    boost::asio::co_spawn(async, filing_worker(std::move(store), blocking), boost::asio::detached);
}

} // namespace qv
