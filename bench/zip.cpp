// Times list_dir of the top of a 100,000-member archive against unzip -l and zipinfo -1, and read_slice
// of a member near its end against unzip -p (both through the dispatcher, answers included).
#include "../tests/archive/zip_writer.hpp"

#include "bench.hpp"
#include "program.hpp"

#include <boost/json/parse.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

using bench::best_ms;
using bench::Program;
using bench::report;
using bench::shell_command;

// Builds one archive, then puts the same questions to a single Program object and to the
// command-line tools, which start anew on each run. The last answers are kept, so the row count
// and the member's text can be printed beside the timings. The member count is above the 65,535
// that a plain ZIP end record can hold, so a smaller one would test a different case.
constexpr int kMembers = 100'000;

std::string member_name(int i) {
    char name[32];
    // Six padded digits give all names the same length of 15 characters.
    std::snprintf(name, sizeof name, "file-%06d.txt", i);
    return name;
}

} // namespace

int main() {
    std::string base = (std::filesystem::temp_directory_path() / "qv-bench-zip-XXXXXX").string();
    if (!::mkdtemp(base.data()))
        return 1;
    const std::string zip = base + "/many.zip";
    std::printf("writing an archive of %d small deflated members to %s\n", kMembers, zip.c_str());
    qv::test::ZipWriter writer;
    for (int i = 0; i < kMembers; ++i)
        writer.add({.name = member_name(i), .data = "member " + std::to_string(i) + "\n", .method = 8});
    std::ofstream(zip, std::ios::binary) << writer.finish(true);

    Program program;
    std::string listing;
    double list = best_ms([&] {
        // The "!" ends the archive's own path; nothing after it means the top folder, and a name
        // after it means that member.
        auto answer = program.call("list_dir", {{"path", zip + "!"}});
        if (answer.kind != qv::Answer::Kind::Json) {
            std::fprintf(stderr, "list_dir failed: %s\n", answer.text.c_str());
            std::exit(1);
        }
        listing = std::move(answer.text);
    });
    // Parsed once after the timing, so the figure covers producing the answer but not reading it.
    std::size_t rows = boost::json::parse(listing).at("entries").as_array().size();
    double unzip_l = best_ms([&] { shell_command("unzip -l '" + zip + "' >/dev/null"); });
    double zipinfo = best_ms([&] { shell_command("zipinfo -1 '" + zip + "' >/dev/null"); });

    // Gives file-099990.txt, with nine members after it.
    const std::string near_end = member_name(kMembers - 10);
    std::string read_back;
    double read = best_ms([&] {
        // The length is far above the member's 13 bytes, so one slice can hold it whole.
        auto answer =
            program.call("read_slice", {{"path", zip + "!" + near_end}, {"offset", 0}, {"len", 1 << 20}});
        read_back.assign(answer.bytes.begin(), answer.bytes.end());
    });
    double unzip_p = best_ms([&] { shell_command("unzip -p '" + zip + "' '" + near_end + "' >/dev/null"); });

    std::printf("list_dir rows: %zu; read_slice of %s: \"%s\"\n", rows, near_end.c_str(),
                read_back.substr(0, read_back.find('\n')).c_str());
    report("list_dir", list, "unzip -l", unzip_l, 1.0);
    report("list_dir", list, "zipinfo -1", zipinfo, 1.0);
    report("read_slice", read, "unzip -p", unzip_p, 1.0);
    std::filesystem::remove_all(base);
    return 0;
}
