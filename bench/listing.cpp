// Times list_dir (through the dispatcher, JSON answer included) against find, and dir_size against du -sb.
#include "bench.hpp"
#include "program.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using bench::best_ms;
using bench::Program;
using bench::report;
using bench::shell_command;

void make_files(const std::string& dir, int count, std::string_view content) {
    for (int i = 0; i < count; ++i) {
        std::string path = dir + "/file-" + std::to_string(i) + ".txt";
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
            std::perror(path.c_str());
            std::exit(1);
        }
        ::close(fd);
    }
}

} // namespace

int main() {
    std::string base = (std::filesystem::temp_directory_path() / "qv-bench-XXXXXX").string();
    if (!::mkdtemp(base.data()))
        return 1;
    const std::string flat = base + "/flat";
    const std::string tree = base + "/tree";
    std::filesystem::create_directories(flat);
    std::printf("making 100,000 files and a tree of 200,000 files in %s\n", base.c_str());
    make_files(flat, 100'000, "");
    for (int d = 0; d < 200; ++d) {
        std::string sub = tree + "/d" + std::to_string(d / 20) + "/d" + std::to_string(d);
        std::filesystem::create_directories(sub);
        make_files(sub, 1'000, "0123456789");
    }

    Program program;
    std::size_t answer_bytes = 0;
    double list = best_ms([&] {
        auto answer = program.call("list_dir", {{"path", flat}});
        if (answer.kind != qv::Answer::Kind::Json)
            std::exit(1);
        answer_bytes = answer.text.size();
    });
    double find =
        best_ms([&] { shell_command("find '" + flat + "' -maxdepth 1 -printf '%f %s %T@\\n' >/dev/null"); });
    std::string sizes;
    double size = best_ms([&] { sizes = program.call("dir_size", {{"path", tree}}).text; });
    double du = best_ms([&] { shell_command("du -sb '" + tree + "' >/dev/null"); });

    std::printf("list_dir answer: %zu bytes of JSON; dir_size answer: %s\n", answer_bytes, sizes.c_str());
    report("list_dir", list, "find -maxdepth 1 -printf", find, 1.5);
    report("dir_size", size, "du -sb", du, 1.2);
    std::filesystem::remove_all(base);
    return 0;
}
