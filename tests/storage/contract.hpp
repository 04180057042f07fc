// What the storage contract tests are given for each adapter: a storage with a fresh folder of the
// test's own, a way to put files there before the test, and which of the promises the adapter makes.
#pragma once

#include "storage/storage.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::storage::contract {

// One item made before a test: a path below the test's folder ("/" between names), a folder when it
// ends in "/", else a file holding `bytes`.
struct Seed {
    std::string path;
    std::string bytes;
};

// An adapter with a folder of the test's own, removed when the bench goes.
class Bench {
  public:
    virtual ~Bench() = default;
    virtual Storage& storage() = 0;
    // A place below the test's folder ("" for the folder itself), in the adapter's own form.
    virtual Place at(std::string_view rest) const = 0;
    // Makes the items, parents listed before what they hold. Through the storage itself by default.
    virtual void seed(const std::vector<Seed>& items);
    // A symbolic link at `rest` to `target` (relative to the link's folder), made on the server's disk;
    // only adapters with links are asked.
    virtual void link(std::string_view rest, std::string_view target);
};

// The groups of promises an adapter makes. A test of a group runs only for the adapters that make
// it: which do and which do not is stated once, in the adapters' table.
struct Abilities {
    bool read = true;    // stat, open_read and ranged reads, item()
    bool folders = true; // folders inside folders, walk and walk_items
    bool write = false;  // create and commit, make_folder, remove, remove_tree, rename
    bool links = false;  // links made on the server's disk are reported as links, never followed
    bool identity = false;
    // A writer told the file's length takes exactly that many bytes. Storages that write to a file of
    // their own first and rename it at commit (local disk, FTP, SFTP) take no length, which the
    // writer's promise allows.
    bool told_length_binds = false;
    // Making a folder that is there fails with EEXIST. FTP servers, rclone and S3 (a folder is a
    // marker key) report such a folder as made; what it holds stays either way.
    bool refuses_existing_folder = false;
    // A folder is renamed in one step. S3 has no folders to rename, only keys: it refuses.
    bool renames_folders = true;
    // An archive knows its folders only from its member names: a folder matching none lists empty and
    // walks nothing, instead of being "not found".
    bool missing_folder_is_empty = false;
};

struct Adapter {
    std::string name;
    // Builds the adapter for the test named `test` (used for its folder's name).
    std::function<std::unique_ptr<Bench>(const std::string& test)> make;
    Abilities abilities;
};

// Every adapter, one line each.
const std::vector<Adapter>& adapters();

} // namespace qv::storage::contract
