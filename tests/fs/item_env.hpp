// A private desktop for the item and desktop tests: home, trash, applications and a recorder program.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

struct ItemEnv {
    std::string root;
    std::string data_home; // $XDG_DATA_HOME, which holds the trash
    std::string bin;       // holds "recorder", a program that writes down how it was started
    std::string records;   // where the recorder writes
    std::string recorder_app = "qv-recorder.desktop"; // opens application/octet-stream files
};

// Set up before main, so GLib reads these folders when it first looks.
const ItemEnv& item_env();

// What one run of the recorder saw.
struct Record {
    std::string work_dir;
    std::vector<std::string> fds;
    std::vector<std::string> args;
};

void clear_records();
// Waits (with a generous bound) for the one run of the recorder and answers it.
std::optional<Record> wait_for_record();

// A folder holding the recorder under the given names, for PATH.
std::string bin_with(const std::vector<std::string>& names);

} // namespace qv::test
