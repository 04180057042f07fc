// Temporary copies of members, for opening them with other programs and in the viewer.
#include "archive/archive.hpp"

#include "base/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/folders.hpp"
#include "platform/posix.hpp"

#include <array>
#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace qv::archive {

static constexpr std::size_t kCopyBuffer = 1024 * 1024;
// NOTE: the copies live in the user's runtime folder, which is memory on most systems; 1 GiB holds any
// document, picture or song and most films, while a member of many gigabytes is refused at once.
static constexpr std::uint64_t kMaxCopyBytes = std::uint64_t{1} << 30;

namespace {

struct SipState {
    std::uint64_t v0 = 0x736f6d6570736575;
    std::uint64_t v1 = 0x646f72616e646f6d;
    std::uint64_t v2 = 0x6c7967656e657261;
    std::uint64_t v3 = 0x7465646279746573;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
    void block(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

} // namespace

std::uint64_t sip_hash_13(std::span<const std::byte> bytes) {
    SipState s;
    std::size_t whole = bytes.size() / 8 * 8;
    for (std::size_t at = 0; at < whole; at += 8) {
        std::uint64_t m = 0;
        for (int i = 7; i >= 0; --i)
            m = m << 8 | std::to_integer<std::uint64_t>(bytes[at + i]);
        s.block(m);
    }
    std::uint64_t last = static_cast<std::uint64_t>(bytes.size()) << 56;
    for (std::size_t i = whole; i < bytes.size(); ++i)
        last |= std::to_integer<std::uint64_t>(bytes[i]) << (8 * (i - whole));
    s.block(last);
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

static void append_le64(std::vector<std::byte>& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::byte>(value >> (8 * i)));
}

std::string temp_key(std::string_view path, const ArchiveStamp& stamp) {
    std::vector<std::byte> bytes(path.size());
    std::memcpy(bytes.data(), path.data(), path.size());
    bytes.push_back(std::byte{0xFF});
    append_le64(bytes, stamp.size);
    append_le64(bytes, static_cast<std::uint64_t>(stamp.mtime_sec));
    append_le64(bytes, static_cast<std::uint64_t>(stamp.mtime_nsec));
    std::uint64_t hash = sip_hash_13(bytes);
    std::array<std::byte, 8> high_first{};
    for (int i = 7; i >= 0; --i, hash >>= 8)
        high_first[static_cast<std::size_t>(i)] = static_cast<std::byte>(hash & 0xFF);
    return hex_encode(high_first);
}

// A folder only this user can enter: made with mode 0700, or found as a real folder (not a link) that
// this user owns and nobody else may open.
static Result<void> ensure_private_dir(const std::string& path) {
    auto made = posix::make_dir(path, 0700);
    if (!made && made.error().os_code() != EEXIST)
        return fail(made.error().with_context(path));
    auto info = TRY(in_context(posix::stat(path, posix::Follow::No), path));
    if (!S_ISDIR(info.st_mode))
        return fail(Error::from_errno(ENOTDIR, path));
    if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return fail(Error::from_errno(EACCES, path));
    return {};
}

// $XDG_RUNTIME_DIR/quorvel-view, else quorvel-view-<uid> in the temporary folder.
static std::string view_root() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        auto info = posix::stat(runtime, posix::Follow::Yes);
        if (info && S_ISDIR(info->st_mode))
            return std::string(runtime) + "/quorvel-view";
    }
    return (folders::temp_dir() / ("quorvel-view-" + std::to_string(::geteuid()))).string();
}

// The copy's file name: the inner path's last name, unless joining it would not name a file directly
// inside the key's folder.
static std::string copy_name(std::string_view inner) {
    auto slash = inner.rfind('/');
    std::string_view name = slash == std::string_view::npos ? inner : inner.substr(slash + 1);
    bool drive = name.size() >= 2 && name[1] == ':' &&
                 ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    if (name.empty() || name == "." || name == ".." || drive)
        return "file";
    return std::string(name);
}

namespace {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The copies being made, by the path the page asked for, so that closing the viewer can stop them.
class Extractions {
  public:
    CancelFlag add(const std::string& path) {
        auto flag = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(m_mutex);
        m_flags.emplace(path, flag);
        return flag;
    }
    void remove(const std::string& path, const CancelFlag& flag) {
        std::lock_guard lock(m_mutex);
        auto [first, last] = m_flags.equal_range(path);
        for (auto it = first; it != last; ++it)
            if (it->second == flag) {
                m_flags.erase(it);
                return;
            }
    }
    void cancel(const std::string& path) {
        std::lock_guard lock(m_mutex);
        auto [first, last] = m_flags.equal_range(path);
        for (auto it = first; it != last; ++it)
            it->second->store(true);
    }

  private:
    std::mutex m_mutex;
    std::multimap<std::string, CancelFlag> m_flags;
};

Extractions& extractions() {
    static Extractions running;
    return running;
}

} // namespace

static Result<void> copy_member(MemberReader& reader, AtomicFile& file, const std::atomic<bool>& cancelled) {
    std::vector<std::byte> buffer(kCopyBuffer);
    for (;;) {
        if (cancelled.load())
            return fail(Error::cancelled());
        auto n = TRY(reader.read(buffer));
        if (n == 0)
            return {};
        TRY(file.write(std::span(buffer).first(n)));
    }
}

static Result<std::string> extract(const std::string& path, const ArchivePath& split, const std::atomic<bool>& cancelled) {
    const std::string& archive = split.archive;
    if (!archive.starts_with('/'))
        return fail(Error::from_errno(ENOENT, archive));
    auto info = posix::stat(archive, posix::Follow::Yes);
    if (!info)
        return fail(info.error().with_context(archive));
    ArchiveStamp stamp{static_cast<std::uint64_t>(info->st_size), info->st_mtim.tv_sec,
                       info->st_mtim.tv_nsec};

    std::string root = view_root();
    TRY(ensure_private_dir(root));
    std::string folder = root + "/" + temp_key(path, stamp);
    TRY(ensure_private_dir(folder));
    std::string target = folder + "/" + copy_name(split.inner);
    if (posix::stat(target, posix::Follow::No))
        return target;

    auto zip = TRY(open_zip(archive));
    auto reader = TRY(open_named_member(zip, split.inner));
    if (reader.size() > kMaxCopyBytes)
        return fail(split.inner + ": larger than 1 GiB, too large to open from inside the archive; copy it out first");
    auto file = TRY(AtomicFile::create(target, 0600));
    TRY(copy_member(reader, file, cancelled));
    // NOTE: never replaces: a copy that another call finished meanwhile holds the same bytes.
    if (auto committed = file.commit(Replace::No); !committed && committed.error().os_code() != EEXIST)
        return fail(committed.error());
    return target;
}

TempExtraction::TempExtraction(std::string path)
    : m_path(std::move(path)), m_cancelled(extractions().add(m_path)) {}

TempExtraction::~TempExtraction() { extractions().remove(m_path, m_cancelled); }

Result<std::string> TempExtraction::run() const {
    auto split = split_archive_path(m_path);
    if (!split)
        return m_path;
    if (split->inner.empty())
        return fail("Not a file inside an archive");
    return extract(m_path, *split, *m_cancelled);
}

Result<std::string> temp_extract(std::string_view path) { return TempExtraction(std::string(path)).run(); }

void cancel_temp_extract(std::string_view path) { extractions().cancel(std::string(path)); }

// Whatever a run that was killed left: unfinished copies no longer written to, and copies not made
// again for a day.
void remove_stale_copies() {
    static constexpr std::int64_t kUnfinishedAfterSeconds = 60;
    static constexpr std::int64_t kCopyKeptSeconds = 24 * 60 * 60;
    std::string root = view_root();
    auto folders = posix::list_folder(root);
    if (!folders)
        return;
    std::int64_t now = ::time(nullptr);
    for (const auto& key : *folders) {
        std::string folder = root + "/" + key;
        auto names = posix::list_folder(folder);
        if (!names)
            continue;
        for (const auto& name : *names) {
            std::string file = folder + "/" + name;
            auto info = posix::stat(file, posix::Follow::No);
            if (!info || !S_ISREG(info->st_mode))
                continue;
            bool unfinished = name.starts_with(".partial-") || (name.starts_with('.') && name.find(".qv-") != std::string::npos);
            std::int64_t age = now - info->st_mtim.tv_sec;
            if (age > (unfinished ? kUnfinishedAfterSeconds : kCopyKeptSeconds))
                (void)posix::unlink(file);
        }
        (void)posix::unlink_at(AT_FDCWD, folder, AT_REMOVEDIR); // only when nothing is left in it
    }
}

} // namespace qv::archive
