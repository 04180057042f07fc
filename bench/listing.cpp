// Times list_dir (through the dispatcher, JSON answer included) against find on 100,000 and 1,000,000
// entries, and dir_size against du -sb.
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

// Empty content passes the check as well: a write of zero bytes returns 0, which equals its size.
// `dir` must already exist.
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
    const std::string huge = base + "/huge";
    const std::string tree = base + "/tree";
    std::filesystem::create_directories(flat);
    std::filesystem::create_directories(huge);
    std::printf("making 100,000 and 1,000,000 files and a tree of 200,000 files in %s\n", base.c_str());
    // Empty files are enough here, because the find command timed against list_dir prints only
    // names, sizes and times.
    make_files(flat, 100'000, "");
    make_files(huge, 1'000'000, "");
    // Twenty folders share each parent, so folder 57 becomes d2/d57. The 200 folders with 1,000
    // files of 10 bytes each hold 2,000,000 bytes of content.
    for (int d = 0; d < 200; ++d) {
        std::string sub = tree + "/d" + std::to_string(d / 20) + "/d" + std::to_string(d);
        std::filesystem::create_directories(sub);
        make_files(sub, 1'000, "0123456789");
    }

    Program program;
    std::size_t answer_bytes = 0;
    std::size_t huge_answer_bytes = 0;
    // Gives the best time and leaves the size of the last answer in `bytes`. The caller picks the
    // number of runs: 5 for the flat folder, 3 for the slower million.
    auto list_ms = [&](const std::string& folder, std::size_t& bytes, int runs) {
        return best_ms(
            [&] {
                // The call blocks until the answer arrives, so building the JSON is inside the
                // timed part.
                auto answer = program.call("list_dir", {{"path", folder}});
                // An answer of another kind, such as a failure, ends the benchmark instead of
                // counting as a very quick listing.
                if (answer.kind != qv::Answer::Kind::Json)
                    std::exit(1);
                bytes = answer.text.size();
            },
            runs);
    };
    auto find_ms = [](const std::string& folder, int runs) {
        // Asking for size and modification time makes find look up each file's metadata, not just
        // its name. The doubled backslash leaves \n for find itself to interpret. The folder
        // itself is printed as well, one line more than its files.
        return best_ms([&] { shell_command("find '" + folder + "' -maxdepth 1 -printf '%f %s %T@\\n' >/dev/null"); },
                       runs);
    };
    double list = list_ms(flat, answer_bytes, 5);
    double find = find_ms(flat, 5);
    double huge_list = list_ms(huge, huge_answer_bytes, 3);
    double huge_find = find_ms(huge, 3);
    std::string sizes;
    // The text of the last answer is kept so that it can be printed beside the timings.
    double size = best_ms([&] { sizes = program.call("dir_size", {{"path", tree}}).text; });
    // -b counts apparent bytes rather than disk blocks, and -s prints one total for the tree.
    double du = best_ms([&] { shell_command("du -sb '" + tree + "' >/dev/null"); });

    std::printf("list_dir answers: %zu and %zu bytes of JSON; dir_size answer: %s\n", answer_bytes,
                huge_answer_bytes, sizes.c_str());
    report("list_dir", list, "find -maxdepth 1 -printf", find, 1.5);
    report("list_dir 1M", huge_list, "find -maxdepth 1 -printf", huge_find, 1.5);
    report("dir_size", size, "du -sb", du, 1.2);
    std::filesystem::remove_all(base);
    return 0;
}
