// Replacing a file by writing its successor beside it, checking it, and renaming it over.
#include "update/install.hpp"

#include "platform/atomic_file.hpp"
#include "platform/posix.hpp"

#include <sys/stat.h>

namespace qv::update {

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

    // NOTE: nothing shows under the program's name until the new file is complete and checked; a
    // failed or refused update leaves no staging file behind.
    auto staging = TRY(AtomicFile::create(*real, old->st_mode & 0777));
    const std::string& path = staging.temporary_path();
    TRY(write(staging.fd(), path));
    auto written = posix::stat_fd(staging.fd());
    if (!written)
        return fail(written.error().with_context(path));
    {
        auto mapping = TRY(in_context(posix::Mapping::of(staging.fd(), static_cast<std::size_t>(written->st_size)), path));
        TRY(check(mapping.bytes()));
    }
    return staging.commit(Replace::Yes);
}

} // namespace qv::update
