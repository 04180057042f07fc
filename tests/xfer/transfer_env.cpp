// A private home and data folder for the transfer tests, so moved files go to a Recycle Bin of their own.
#include "transfer_fixture.hpp"

#include <cstdlib>

namespace qv::test {

namespace {

std::string g_home;

class HomeEnvironment final : public ::testing::Environment {
  public:
    // Before the first test, so before GLib reads the variables, which it does once.
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-xfer-home-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        g_home = std::filesystem::canonical(pattern).string();
        std::filesystem::create_directories(g_home + "/data");
        ::setenv("HOME", g_home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (g_home + "/data").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(g_home, ignored);
    }
};

[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new HomeEnvironment);

} // namespace

std::string trash_files_dir() {
    return g_home + "/data/Trash/files";
}

} // namespace qv::test
