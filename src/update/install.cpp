// Replacing a file by writing its successor beside it and renaming it over, with the system calls
// this needs wrapped once.
#include "update/install.hpp"

#include "platform/posix.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace qv::update {

namespace sys {

// A new, empty file with a unique name made from `pattern`, whose last six characters are "XXXXXX".
static Result<posix::Fd> make_temp(std::string& pattern) {
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(Error::from_errno(errno, std::filesystem::path(pattern).parent_path().string()));
    return posix::Fd(fd);
}

static Result<void> sync(int fd, const std::string& path) {
    if (::fsync(fd) != 0)
        return fail(Error::from_errno(errno, path));
    return {};
}

static Result<void> set_mode(int fd, mode_t mode, const std::string& path) {
    if (::fchmod(fd, mode) != 0)
        return fail(Error::from_errno(errno, path));
    return {};
}

// A read-only view of a whole open file.
class Mapping {
  public:
    static Result<Mapping> of(int fd, std::size_t size, const std::string& path) {
        if (size == 0)
            return Mapping(nullptr, 0);
        void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data == MAP_FAILED)
            return fail(Error::from_errno(errno, path));
        return Mapping(data, size);
    }
    Mapping(Mapping&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    Mapping& operator=(Mapping&&) = delete;
    ~Mapping() {
        if (m_data)
            ::munmap(m_data, m_size);
    }

    std::span<const std::byte> bytes() const { return {static_cast<const std::byte*>(m_data), m_size}; }

  private:
    Mapping(void* data, std::size_t size) : m_data(data), m_size(size) {}
    void* m_data;
    std::size_t m_size;
};

} // namespace sys

namespace {

// The new file beside the target, removed unless it was renamed into place.
class Staging {
  public:
    static Result<Staging> beside(const std::filesystem::path& target) {
        auto pattern =
            (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
        auto fd = TRY(sys::make_temp(pattern));
        return Staging(std::move(pattern), std::move(fd));
    }
    Staging(Staging&&) = default;
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    ~Staging() {
        if (!m_path.empty())
            (void)posix::unlink(m_path);
    }

    int fd() const { return m_fd.get(); }
    const std::string& path() const { return m_path; }
    void placed() { m_path.clear(); }

  private:
    Staging(std::string path, posix::Fd fd) : m_path(std::move(path)), m_fd(std::move(fd)) {}
    std::string m_path;
    posix::Fd m_fd;
};

} // namespace

Result<void> replace_file(const std::filesystem::path& target,
                          const std::function<Result<void>(int fd, const std::string& path)>& write,
                          const std::function<Result<void>(std::span<const std::byte>)>& check) {
    auto real = posix::real_path(target.string());
    if (!real)
        return fail(real.error().with_context(target.string()));
    auto old = posix::stat(*real, posix::Follow::No);
    if (!old)
        return fail(old.error().with_context(*real));
    if (!S_ISREG(old->st_mode))
        return fail(*real + ": not a regular file");

    auto staging = TRY(Staging::beside(*real));
    TRY(write(staging.fd(), staging.path()));
    TRY(sys::sync(staging.fd(), staging.path()));
    auto written = posix::stat_fd(staging.fd());
    if (!written)
        return fail(written.error().with_context(staging.path()));
    {
        auto mapping =
            TRY(sys::Mapping::of(staging.fd(), static_cast<std::size_t>(written->st_size), staging.path()));
        TRY(check(mapping.bytes()));
    }
    TRY(sys::set_mode(staging.fd(), old->st_mode & 0777, staging.path()));
    TRY(in_context(posix::rename_replace(staging.path(), *real), *real));
    staging.placed();
    // NOTE: the new file is in place once the rename returns; making the folder's entry durable is
    // best effort, as a failure there cannot undo the rename.
    if (auto folder = posix::open(std::filesystem::path(*real).parent_path().string(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC))
        (void)sys::sync(folder->get(), *real);
    return {};
}

} // namespace qv::update
