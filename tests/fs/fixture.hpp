// Temporary fixture trees for the file module's tests, and a way to run a check as an unprivileged user.
#pragma once

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::test {

// A fresh folder under the temporary folder, readable by everyone, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-fs-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = std::filesystem::canonical(pattern).string();
        ::chmod(m_path.c_str(), 0755);
    }
    ~TempDir() {
        std::error_code ignored;
        // Locked folders are opened up again so that an unprivileged run can remove them too.
        for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                ::chmod(it->path().c_str(), 0755);
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(std::string_view name) const { return m_path + "/" + std::string(name); }

  private:
    std::string m_path;
};

// `size` bytes that look random, the same for the same seed.
inline std::string pattern(std::size_t size, unsigned seed) {
    std::string data(size, '\0');
    std::mt19937 random(seed);
    for (auto& c : data)
        c = static_cast<char>(random());
    return data;
}

inline void write_file(const std::string& path, std::string_view content) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void make_dir(const std::string& path) {
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
}

inline void make_link(const std::string& target, const std::string& link) {
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

inline void make_fifo(const std::string& path) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}

// Sets the item's own modification time (a link's own, not its target's).
// A chain of `levels` folders named `folder_name` below `root`, each holding one file "f.txt" of
// `content`: made through folder handles, as its paths may run far past the system's path length limit.
inline void make_deep_tree(const std::string& root, int levels, std::string_view content,
                           const char* folder_name = "level") {
    int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0) << root;
    for (int level = 0; level < levels; ++level) {
        ASSERT_EQ(::mkdirat(folder, folder_name, 0755), 0);
        int below = ::openat(folder, folder_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        ASSERT_GE(below, 0);
        folder = below;
        int file = ::openat(folder, "f.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        ::close(file);
    }
    ::close(folder);
}

inline void set_mtime(const std::string& path, time_t seconds, long nanoseconds = 0) {
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Root ignores permission bits, so a check of "access denied" runs in a child process that has given up
// root for the "nobody" user. Answers what `work` answered, or nothing when the child could not run it
// (`reach` must be traversable by that user).
inline std::optional<std::string> as_unprivileged(const std::string& reach,
                                                  const std::function<std::string()>& work) {
    if (::geteuid() != 0)
        return work();
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return std::nullopt;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        if (::access(reach.c_str(), X_OK) != 0)
            ::_exit(3);
        std::string answer = work();
        ssize_t written = ::write(pipe_fds[1], answer.data(), answer.size());
        ::_exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 4);
    }
    ::close(pipe_fds[1]);
    std::string answer;
    char chunk[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;)
        answer.append(chunk, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return answer;
}

} // namespace qv::test
