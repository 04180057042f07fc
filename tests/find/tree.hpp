// Small trees for search tests, made in a temporary folder and removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace qv::test {

// Owns a new temporary folder, fills it on request and deletes it with everything inside when the
// object ends. Paths given to the helpers are relative to that folder. The file and folder helpers
// create missing parents, while link needs its parent to be there already. Set a time last, since
// later writes change it again.
class Tree {
public:
    Tree() {
        // mkdtemp overwrites the six X's in place, so this string then holds the real name.
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-find-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
    }
    ~Tree() {
        // Taking an error code keeps remove_all from throwing in a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    const std::string& root() const { return m_root; }
    std::string path(const std::string& relative) const { return m_root + "/" + relative; }

    std::string folder(const std::string& relative) const {
        std::filesystem::create_directories(path(relative));
        return path(relative);
    }
    std::string file(const std::string& relative, const std::string& content = "") const {
        std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
        std::ofstream out(path(relative), std::ios::binary);
        out << content;
        return path(relative);
    }
    void link(const std::string& relative, const std::string& target) const {
        std::filesystem::create_symlink(target, path(relative));
    }
    // Sets the last-write time, in seconds and nanoseconds since 1970.
    void set_mtime(const std::string& relative, std::int64_t seconds, long nanoseconds = 0) const {
        timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        // Without following links, a link's own time is set, not its target's.
        ASSERT_EQ(utimensat(AT_FDCWD, path(relative).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }

private:
    std::string m_root;
};

} // namespace qv::test
