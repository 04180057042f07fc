// The filing worker: finds the next verified download outside its folder, moves it in on the blocking
// pool, records where it went, and goes on until nothing is left.
#include "rescue/filing.hpp"

#include "base/on_pool.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/posix.hpp"
#include "rescue/copies.hpp"
#include "rescue/operations.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

namespace qv {

namespace {

constexpr std::uint64_t kLastNumber = 999;
constexpr std::size_t kCopyBuffer = 1024 * 1024;

bool ready_to_file(const Item& item, const CopyRecord* record) {
    return (item.state == ItemState::Verified || item.state == ItemState::Deleted) &&
           !item.local_path.empty() && item.file_error.empty() && !item.dest_dir.empty() &&
           !(record && record->filed_into == item.dest_dir);
}

// Errors after which a move can still be done as a copy: another file system, or one that cannot
// rename without replacing.
bool copy_instead(const Error& error) {
    int code = error.os_code();
    return code == EXDEV || code == EINVAL || code == ENOSYS || code == ENOTSUP || code == EOPNOTSUPP;
}

bool taken(const Result<void>& result) {
    return !result && result.error().os_code() == EEXIST;
}

// A character that shows nothing of its own or turns the text around it: C0 and C1 controls, DEL, and
// the bidirectional marks, embeddings, overrides and isolates.
bool hidden_character(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

char32_t code_point(std::string_view bytes, std::size_t at, std::size_t length) {
    auto lead = static_cast<unsigned char>(bytes[at]);
    if (length == 1)
        return lead;
    char32_t c = lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k)
        c = (c << 6) | (static_cast<unsigned char>(bytes[at + k]) & 0x3F);
    return c;
}

// The browser's name for a download, with every hidden character replaced by "_", so a name that
// reads "photo.jpg" cannot be "gpj.exe" turned around, nor break a line. Bytes that are not UTF-8
// stay as they are: they are the name's own.
std::string clean_name(std::string_view name) {
    std::string clean;
    clean.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        std::size_t length = std::max<std::size_t>(utf8_sequence_length(name, at), 1);
        bool valid = utf8_sequence_length(name, at) != 0;
        if (valid && hidden_character(code_point(name, at, length)))
            clean += '_';
        else
            clean.append(name.substr(at, length));
        at += length;
    }
    return clean;
}

// The download's name at the n-th try: its own, then "<stem> (2).<ext>" and on.
std::string candidate(const std::string& folder, const std::string& name, std::uint64_t n) {
    std::string own = join_path(folder, name);
    return n == 1 ? own : numbered_name(own, n);
}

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

// A whole copy of the download in the folder of `target`, under a hidden name until it is committed,
// and flushed to the disk by its commit.
Result<AtomicFile> copy_of(const std::string& source, const std::string& target) {
    auto input = TRY(in_context(posix::open(source, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY), target));
    auto seen = TRY(in_context(posix::stat_fd(input.get()), target));
    if (!S_ISREG(seen.st_mode))
        return fail(source + ": not a regular file");
    auto copy = TRY(AtomicFile::create(target, seen.st_mode & 0777, Durability::FlushedCopy));
    auto copied = TRY(in_context(copy_bytes(input.get(), copy.fd()), target));
    // NOTE: a download still being written is not filed as whatever part of it was there.
    if (copied != std::uint64_t(seen.st_size))
        return fail(source + ": the file changed while it was copied");
    // As a rename would have kept it: the time the photo's file was made is what a folder sorts by.
    // NOTE: a file system that keeps no such time (some FUSE drivers) still takes the photo.
    (void)posix::set_times(copy.fd(), seen);
    auto written = TRY(in_context(posix::stat_fd(copy.fd()), target));
    if (written.st_size != seen.st_size)
        return fail(target + ": the copy came out at " + std::to_string(written.st_size) + " bytes, not " +
                    std::to_string(seen.st_size));
    return copy;
}

// The download, moved or copied into `folder` under the first free candidate name.
FilingResult move_into(const std::string& source, const std::string& folder, const std::string& name) {
    std::optional<AtomicFile> copy;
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
            copy.emplace(TRY(copy_of(source, target)));
        }
        // Refused for a taken name, the copy stays uncommitted, ready for the next one.
        auto placed = copy->commit_as(target, Replace::No);
        if (taken(placed))
            continue;
        TRY(placed);
        // NOTE: a source that cannot go leaves a second copy in the download folder, not a failure.
        (void)posix::unlink(source);
        return target;
    }
    return fail("no free name for " + name_text(name) + " in " + name_text(folder));
}

struct Filed {
    FilingResult result;
    FiledCopy copy;
};

// The filing of one job, and whether the file it ends as is the one that verified: the download
// unchanged up to the move, and the move keeping its size and time (and, within one file system,
// the file itself).
Filed file_checked(const std::string& source, const std::string& destination,
                   const std::optional<FileIdentity>& checked) {
    auto before = regular_file_identity(source);
    Filed filed{file_into_folder(source, destination), {}};
    if (!filed.result)
        return filed;
    auto after = regular_file_identity(*filed.result);
    filed.copy.file = after;
    filed.copy.checked = checked && before && *before == *checked && after && after->size == checked->size &&
                         after->mtime_ns == checked->mtime_ns &&
                         (after->dev != checked->dev || after->ino == checked->ino);
    return filed;
}

boost::asio::awaitable<Filed> file_on(boost::asio::thread_pool& blocking, const FilingJob& job) {
    auto work = [source = job.item.local_path, destination = job.item.dest_dir, checked = job.checked] {
        return file_checked(source, destination, checked);
    };
    std::exception_ptr thrown;
    try {
        co_return co_await on_pool(blocking, std::move(work));
    } catch (...) {
        thrown = std::current_exception();
    }
    co_return Filed{fail(exception_text(thrown, "filing task failed")), {}};
}

// Files until a scan finds nothing; the caller holds the busy flag.
boost::asio::awaitable<void> file_all(Store& store, boost::asio::thread_pool& blocking) {
    while (auto job = next_item_to_file(store)) {
        auto filed = co_await file_on(blocking, *job);
        record_filing(store, *job, filed.result, filed.copy);
    }
}

} // namespace

std::optional<FilingJob> next_item_to_file(Store& store) {
    return store.read_with_copies(
        [](const std::vector<Item>& items, const StoreEdit& view) -> std::optional<FilingJob> {
            for (std::size_t index = 0; index < items.size(); ++index) {
                const CopyRecord* record = view.copy(index);
                if (!ready_to_file(items[index], record))
                    continue;
                bool checked = record && record->checked;
                return FilingJob{index, items[index], checked ? record->file : std::nullopt};
            }
            return std::nullopt;
        });
}

void record_filing(Store& store, const FilingJob& job, const FilingResult& result, FiledCopy filed) {
    store.change(1, [&](StoreEdit& edit) {
        const auto& items = edit.items();
        std::optional<std::size_t> found;
        if (job.index < items.size() && items[job.index].media_key == job.item.media_key)
            found = job.index;
        for (std::size_t index = 0; !found && index < items.size(); ++index)
            if (items[index].media_key == job.item.media_key)
                found = index;
        if (!found)
            return;
        Item& item = edit.item(*found);
        if (!result) {
            item.file_error = result.error().message();
            return;
        }
        // What verified is known of the filed file only when the item is still the job's download.
        bool same = item.local_path == job.item.local_path;
        item.local_path = *result;
        item.file_error.clear();
        edit.set_copy(
            *found, {item.media_key, item.local_path, filed.file, same && filed.checked, job.item.dest_dir});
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
    // Decided on the folders themselves, not on the path text: a download reached through a link to a
    // folder elsewhere is not in this one.
    if (lies_in_folder(from->file, to.file) && regular_file_identity(from->file))
        return source;
    auto filed = TRY(move_into(from->file, to.file, clean_name(name)));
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
