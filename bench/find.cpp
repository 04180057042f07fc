// Times name and content search over 500,000 files against find, fd, grep and rg in the same run.
#include "bench.hpp"

#include "find/find.hpp"

#include <atomic>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

using bench::best_ms;
using bench::report;
using bench::shell_command;

// Together these give 500,000 files. kFilesPerFolder must stay above 500, the index of the file
// make_tree marks, or no file would hold the word.
constexpr int kFolders = 500;
constexpr int kFilesPerFolder = 1000;

// The content goes out in a single write, and a short count is treated as a failure, so no file is
// left half written without notice.
void write_file(const std::string& path, std::string_view content) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        std::perror(path.c_str());
        std::exit(1);
    }
    ::close(fd);
}

// Every 1,000th file holds the word searched for; the others hold a few lines of plain text.
void make_tree(const std::string& root) {
    const std::string plain = "alpha beta gamma\ndelta epsilon zeta\neta theta iota kappa\n";
    const std::string marked = plain + "the needle is here\n";
    for (int d = 0; d < kFolders; ++d) {
        std::string dir = root + "/d" + std::to_string(d);
        std::filesystem::create_directories(dir);
        // Only f500.txt in each folder is marked, which gives 500 files with the word across the
        // 500 folders.
        for (int f = 0; f < kFilesPerFolder; ++f)
            write_file(dir + "/f" + std::to_string(f) + ".txt", f == 500 ? marked : plain);
    }
}

// Compiles the query and walks the tree on each call, so both are part of a timed run. An error in
// either ends the process, so a failed search can't pass for a fast one.
std::uint64_t search(const qv::find::Query& query) {
    auto compiled = qv::find::compile_query(query);
    if (!compiled) {
        std::fprintf(stderr, "%s\n", compiled.error().message().c_str());
        std::exit(1);
    }
    // Nothing sets this flag, so the search is never cancelled from here.
    std::atomic<bool> cancel = false;
    std::uint64_t hits = 0;
    // `hits` is a plain integer, so the first callback must not run on several threads at once.
    // The second callback's counts are ignored.
    auto outcome = qv::find::search_tree(
        *compiled, cancel, [&](qv::find::FindHit) { ++hits; }, [](std::uint64_t, const qv::find::CountedEntry&) {});
    if (!outcome) {
        std::fprintf(stderr, "%s\n", outcome.error().message().c_str());
        std::exit(1);
    }
    return hits;
}

// `command -v` exits with a non-zero status when the tool isn't found. Asking first lets main skip
// a peer that isn't installed, where shell_command would end the whole benchmark.
bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0; }

} // namespace

int main() {
    std::string root = (std::filesystem::temp_directory_path() / "qv-bench-find-XXXXXX").string();
    if (!::mkdtemp(root.data()))
        return 1;
    std::printf("making %d files in %s\n", kFolders * kFilesPerFolder, root.c_str());
    make_tree(root);
    const std::string quoted = "'" + root + "'";

    qv::find::Query by_name{};
    by_name.root = root;
    // File numbers stop at 999, so the pattern matches just f421.txt in each folder; with longer
    // numbers it would also match names such as f4210.txt.
    by_name.name = "f421*"; // 500 hits: under the 5,000 cap, so the whole tree is walked
    qv::find::Query by_text{};
    by_text.root = root;
    by_text.text = "needle";
    // These two searches are untimed. Besides showing that the queries find something, they read
    // the tree once, so the first timed side doesn't pay alone for a cold cache.
    std::printf("name hits %llu, text hits %llu\n", static_cast<unsigned long long>(search(by_name)),
                static_cast<unsigned long long>(search(by_text)));

    double name_ours = best_ms([&] { search(by_name); }, 3);
    // The pattern is quoted so that the shell passes it on instead of expanding it.
    double name_find = best_ms([&] { shell_command("find " + quoted + " -iname 'f421*' >/dev/null"); }, 3);
    report("name", name_ours, "find -iname", name_find, 1.0);
    if (have("fdfind")) {
        // -j1 holds fd to one thread, and -u makes it visit hidden and ignored files too, so it
        // covers the same tree as find.
        double name_fd = best_ms([&] { shell_command("fdfind -j1 -u -i --glob 'f421*' " + quoted + " >/dev/null"); }, 3);
        report("name", name_ours, "fd -j1", name_fd, 1.0);
    }

    double text_ours = best_ms([&] { search(by_text); }, 3);
    // With -l, grep prints file names and can leave a file at its first match; -i ignores case.
    double text_grep = best_ms([&] { shell_command("grep -r -l -i needle " + quoted + " >/dev/null"); }, 3);
    report("content", text_ours, "grep -r", text_grep, 1.5);
    if (have("rg")) {
        // -uu turns off ignore files and the skipping of hidden files, and -j1 keeps rg to one
        // thread.
        double text_rg = best_ms([&] { shell_command("rg -j1 -uu -i -l needle " + quoted + " >/dev/null"); }, 3);
        report("content", text_ours, "rg -j1", text_rg, 1.5);
    }
    std::filesystem::remove_all(root);
    return 0;
}
