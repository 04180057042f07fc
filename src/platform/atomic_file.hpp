// Files written so that a reader sees the old content or the whole new one, never a part.
#pragma once

#include "base/error.hpp"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace qv {

enum class Replace { Yes, No };

// How a file is made: our own files are flushed to the disk at commit and get exactly the bits
// asked for; the files of a copy are left to the system's write-back, as any program's, and get the
// bits asked for less the process's umask. A copy whose source goes once it stands (a filed
// download) is a copy flushed at commit.
enum class Durability { Flushed, WrittenBack, FlushedCopy };

// A new file written under a hidden temporary name beside its target and renamed into place by
// `commit`. Until then nothing appears under the target's name; dropped uncommitted, the
// temporary file is removed. A commit that must not replace works where the file system cannot
// rename without replacing too: it links the file in instead, and where there are no links either,
// it makes the target empty and exclusively first and renames the whole file over that one.
class AtomicFile {
  public:
    static Result<AtomicFile> create(const std::filesystem::path& target, mode_t mode,
                                     Durability durability = Durability::Flushed);
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    // The descriptor of the temporary file, for writers that fill it themselves.
    int fd() const { return m_fd; }
    const std::string& temporary_path() const { return m_temporary; }
    Result<void> write(std::span<const std::byte> data);
    // Flushes the file, renames it to the target (refusing an existing one with `Replace::No`: the
    // error then has os code EEXIST) and flushes the folder, so the new name survives a power cut.
    Result<void> commit(Replace replace);
    // The same under another name in the same folder. Refused with os code EEXIST, the file stays
    // uncommitted, so that it can still go under a free name.
    Result<void> commit_as(const std::string& target, Replace replace);
    // Removes the temporary file now; also what dropping an uncommitted file does.
    void abort();

  private:
    AtomicFile(std::filesystem::path target, std::string temporary, int fd, Durability durability)
        : m_target(std::move(target)), m_temporary(std::move(temporary)), m_fd(fd), m_pending(true),
          m_durability(durability) {}
    enum class WhenTaken { Discard, Keep };
    // The ways of placing the file without replacing, each the fallback of the one before.
    enum class Way { Rename, Link, Reserve };
    Result<void> finish(const std::string& target, Replace replace, WhenTaken taken);
    Result<void> place_new(const std::string& target);
    Result<void> place_by(Way way, const std::string& target);
    std::filesystem::path m_target;
    std::string m_temporary;
    int m_fd = -1;
    bool m_pending = false; // the temporary file is still on the disk
    Durability m_durability = Durability::Flushed;
    Way m_way = Way::Rename; // the first way this file system has shown it takes
};

// The whole file at `path` replaced by `data` in one step, with the permission bits `mode`.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view data, mode_t mode = 0600);

} // namespace qv
