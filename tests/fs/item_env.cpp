// A private desktop for the item and desktop tests, made before any test runs.
#include "item_env.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace qv::test {

namespace fs = std::filesystem;

// The temporary stream closes at the end of its statement, so the content is on file before the
// chmod. The chmod then sets the exact mode, whatever the umask took away at creation.
static void write(const std::string& path, const std::string& content, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), mode);
}

// The recorder: its working folder, its open descriptors, then each argument on a line.
static constexpr const char* kRecorder = R"(#!/bin/sh
out="$QV_RECORD_DIR/.partial.$$"
pwd -P > "$out"
for f in /proc/$$/fd/*; do printf '%s ' "${f##*/}"; done >> "$out"
printf '\n' >> "$out"
for a in "$@"; do printf '%s\n' "$a"; done >> "$out"
/bin/mv "$out" "$QV_RECORD_DIR/record.$$"
)";

static ItemEnv make_env() {
    ItemEnv env;
    std::string pattern = (fs::temp_directory_path() / "qv-items-env-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer, and
    // pattern then holds the real name.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    // Resolving links here lets paths built from root match what the recorder reports, since it
    // prints its folder with pwd -P. mkdtemp creates the folder with mode 0700, and the chmod
    // opens it to other users.
    env.root = fs::canonical(pattern).string();
    ::chmod(env.root.c_str(), 0755);
    env.data_home = env.root + "/data";
    env.bin = env.root + "/bin";
    env.records = env.root + "/records";
    for (const auto& dir : {env.data_home + "/applications", env.bin, env.records, env.root + "/home",
                            env.root + "/config", env.root + "/sysdata", env.root + "/sysconfig"})
        fs::create_directories(dir);
    // Only the MIME database of the system, none of its applications.
    fs::create_directory_symlink("/usr/share/mime", env.root + "/sysdata/mime");
    write(env.bin + "/recorder", kRecorder, 0755);
    write(env.data_home + "/applications/" + env.recorder_app,
          "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + env.bin +
              "/recorder %F\nMimeType=application/octet-stream;\n");
    // What the desktop's database tool writes: the index the desktop looks types up in.
    write(env.data_home + "/applications/mimeinfo.cache",
          "[MIME Cache]\napplication/octet-stream=" + env.recorder_app + ";\n");

    // The last argument 1 replaces values inherited from the real session. Programs started by the
    // tests inherit these too, which is how the recorder script learns QV_RECORD_DIR.
    setenv("HOME", (env.root + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", env.data_home.c_str(), 1);
    setenv("XDG_DATA_DIRS", (env.root + "/sysdata").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (env.root + "/config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (env.root + "/sysconfig").c_str(), 1);
    setenv("QV_RECORD_DIR", env.records.c_str(), 1);
    // No display and no session bus: nothing may start one behind the tests' back.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "TERMINAL"})
        unsetenv(name);
    return env;
}

namespace {
struct Holder {
    ItemEnv env = make_env();
    ~Holder() {
        std::error_code ignored;
        // The error_code overload reports failure without throwing, as an exception leaving a
        // destructor would end the program. remove_all does not follow links, so sysdata/mime goes
        // but /usr/share/mime stays.
        fs::remove_all(env.root, ignored);
    }
};
Holder g_holder;
} // namespace

const ItemEnv& item_env() {
    return g_holder.env;
}

// Call this before starting the program under test: wait_for_record answers with any finished
// record it finds, including one left by an earlier test.
void clear_records() {
    for (const auto& entry : fs::directory_iterator(item_env().records))
        fs::remove(entry.path());
}

// Splits on runs of whitespace, so the blank the recorder prints after its last descriptor adds no
// empty word: "0 1 2 " gives three words.
static std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

std::optional<Record> wait_for_record() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& entry : fs::directory_iterator(item_env().records)) {
            // The recorder writes under a .partial name and renames the file when done, so a name
            // starting with "record." means the content is complete.
            if (!entry.path().filename().string().starts_with("record."))
                continue;
            std::ifstream in(entry.path());
            Record record;
            std::string fds;
            std::getline(in, record.work_dir);
            std::getline(in, fds);
            record.fds = words(fds);
            // The remaining lines are arguments in order. An empty argument is an empty line and
            // comes back as an empty string.
            for (std::string arg; std::getline(in, arg);)
                record.args.push_back(arg);
            return record;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

std::string bin_with(const std::vector<std::string>& names) {
    // Numbers the folders path1, path2 and so on, so each call starts with an empty one. copy_file
    // throws if the target exists, so names must not repeat within a call.
    static int counter = 0;
    std::string dir = item_env().root + "/path" + std::to_string(++counter);
    fs::create_directories(dir);
    for (const auto& name : names)
        fs::copy_file(item_env().bin + "/recorder", dir + "/" + name);
    return dir;
}

} // namespace qv::test
