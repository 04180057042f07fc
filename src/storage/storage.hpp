// One interface over the files of every kind of place: list, stat, ranged read, walk, write with
// commit, make folder, remove, rename. Calls block; commands run them on the blocking pool.
#pragma once

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "base/paths.hpp"
#include "platform/atomic_file.hpp"
#include "storage/records.hpp"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace qv {
class Store;
}

namespace qv::storage {

enum class ItemType { File, Folder, Link, Other };

// What an item is; `size` counts bytes of files (and of a link itself when not followed).
struct Info {
    ItemType type = ItemType::Other;
    std::uint64_t size = 0;
    std::uint64_t mtime_ms = 0;
    bool size_known = true; // false where a server reports no length for a file
};

enum class Follow { Yes, No };

// An open file read at any position.
class Reader {
  public:
    virtual ~Reader() = default;
    // Fills `out` from `offset` until it is full or the file ends; answers how much was read.
    virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> out) = 0;
    // The file's length when it was opened, where the storage knows it.
    virtual std::optional<std::uint64_t> size() const { return std::nullopt; }
};

// A file being written: nothing appears under its name until `commit`; dropped uncommitted, it
// leaves nothing behind.
class Writer {
  public:
    virtual ~Writer() = default;
    virtual Result<void> write(std::span<const std::byte> data) = 0;
    // Puts the complete file in place, never over an existing item with `Replace::No`.
    virtual Result<void> commit(Replace replace) = 0;
};

// One item below a walk's root: the path of its folder below the root ("" for the root itself; "/"
// between names, in the place's own form), its name, and what it is. Folders come before what they
// hold; links are reported, never followed.
struct WalkItem {
    std::string_view folder;
    std::string_view name;
    Info info;
};
// Whether the walk goes into a folder it reports.
enum class Enter { Yes, No };
using WalkVisitor = std::function<Enter(const WalkItem&)>;

class Storage {
  public:
    virtual ~Storage() = default;
    // The folder's rows, its own path as the page uses it from then on, and its parent.
    virtual Result<Listing> list(const Place& folder) = 0;
    virtual Result<Info> stat(const Place& item, Follow follow) = 0;
    // Only regular files are opened: a folder, pipe, socket or device is refused without being read.
    virtual Result<std::unique_ptr<Reader>> open_read(const Place& file) = 0;
    // Every item below the folder `root`, at any depth; what cannot be read is left out.
    virtual Result<void> walk(const Place& root, const WalkVisitor& visit) = 0;
    virtual Result<std::unique_ptr<Writer>> create(const Place& file, mode_t mode) = 0;
    virtual Result<void> make_folder(const Place& folder) = 0;
    // One file, link or empty folder.
    virtual Result<void> remove(const Place& item) = 0;
    // Never replaces what is at `to`: fails with os code EEXIST instead.
    virtual Result<void> rename(const Place& from, const Place& to) = 0;
    // The folder with everything below it. By default a walk, then each file and each folder
    // deepest first; a storage that deletes a tree in one request does that instead.
    virtual Result<void> remove_tree(const Place& folder);
};

// What the storage of some kinds of place is made from besides the place itself.
struct Stores {
    std::shared_ptr<Store> rescue; // the items behind "photos://"
};

// The storage that holds the place: the local disk, the zip archive it lies in, the drive list, or the
// photos folder of `stores.rescue`. "<...> is not available in this version" for a kind this build
// has no storage for, and for the photos folder without a rescue store.
Result<std::unique_ptr<Storage>> storage_for(const Place& place, const Stores& stores = {});

// The failure of a kind whose storage this build does not have yet.
Error kind_not_available(PlaceKind kind);

} // namespace qv::storage
