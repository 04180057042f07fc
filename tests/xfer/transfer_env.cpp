// A private home and data folder for the transfer tests, so moved files go to a Recycle Bin of their own.
#include "transfer_fixture.hpp"

#include <cstdlib>

namespace qv::test {

namespace {

std::string make_home() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-xfer-home-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    std::string home = std::filesystem::canonical(pattern).string();
    std::filesystem::create_directories(home + "/data");
    // Before GLib reads them, which it does once.
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    return home;
}

class HomeEnvironment final : public ::testing::Environment {
public:
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(home(), ignored);
    }
    static const std::string& home() {
        static const std::string path = make_home();
        return path;
    }
};

[[maybe_unused]] auto* const kEnvironment = [] {
    HomeEnvironment::home();
    return ::testing::AddGlobalTestEnvironment(new HomeEnvironment);
}();

} // namespace

std::string trash_files_dir() {
    return HomeEnvironment::home() + "/data/Trash/files";
}

} // namespace qv::test
