// One interface over the files of every kind of place: list, stat, ranged read, walk, write with
// commit, make folder, remove, rename. Calls block; commands run them on the blocking pool.
#pragma once

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "base/json_text.hpp"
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

namespace qv::storage {

class PhotoItems;

enum class ItemType { File, Folder, Link, Other };

// What an item is; `size` counts bytes of files (and of a link itself when not followed).
struct Info {
    ItemType type = ItemType::Other;
    std::uint64_t size = 0;
    std::uint64_t mtime_ms = 0;
    bool size_known = true; // false where a server reports no length for a file
};

enum class Follow { Yes, No };

// What was opened, as it was at that moment.
struct Opened {
    ItemType type = ItemType::File;
    std::uint64_t size = 0;
    mode_t mode = 0666; // permission bits a copy takes over
};

// An open file read at any position.
class Reader {
  public:
    virtual ~Reader() = default;
    // Fills `out` from `offset` until it is full or the file ends; answers how much was read. A
    // failure carries the text the page shows, naming the file where the storage can.
    virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> out) = 0;
    // The file's length when it was opened, where the storage knows it.
    virtual std::optional<std::uint64_t> size() const { return std::nullopt; }
    // None where the storage cannot say without reading.
    virtual std::optional<Opened> opened() const { return std::nullopt; }
    // Told before the first read when the caller reads the whole file from its start in order (a
    // copy): a remote storage may then send it as one answer from the first byte on.
    virtual void expect_whole() {}
};

// A file being written: nothing appears under its name until `commit`; dropped uncommitted, it
// leaves nothing behind.
class Writer {
  public:
    virtual ~Writer() = default;
    // The file's length, told before the first write where the caller knows it: a storage may then
    // send the bytes on as they come instead of gathering them first. Such a writer refuses more
    // bytes than that, and a commit with fewer.
    virtual void expect_size(std::uint64_t) {}
    virtual Result<void> write(std::span<const std::byte> data) = 0;
    // Puts the complete file in place, never over an existing item with `Replace::No`.
    virtual Result<void> commit(Replace replace) = 0;
    // Puts the complete file in place under another name in the same folder instead; a storage that
    // cannot refuses, and the file stays uncommitted.
    virtual Result<void> commit_as(const Place& target, Replace replace);
    // Copies up to `count` bytes of `source` from `offset` without passing them through this process,
    // where both ends allow it: none where they do not (nothing was written then), else how many.
    virtual Result<std::optional<std::size_t>> copy_from(Reader& source, std::uint64_t offset, std::size_t count);
};

// One item a transfer takes from, reached the way the walk that found it reached it: through the
// folder the walk holds open where the storage has one, so that a folder swapped for a link since it
// was listed cannot lead anywhere else. Valid while the visit that hands it out lasts.
class Item {
  public:
    virtual ~Item() = default;
    virtual Result<Info> stat(Follow follow) = 0;
    // The item for reading, links followed; `opened()` of the reader says what was opened.
    virtual Result<std::unique_ptr<Reader>> open_read() = 0;
    // Moves the item to `to` in the same storage in one step, over a file or link there only with
    // `Replace::Yes` (else os code EEXIST). Storages that cannot answer os code EXDEV.
    virtual Result<void> rename(const Place& to, Replace replace) = 0;
    // Whether `other`, in the same storage and links followed, is this very item.
    virtual bool is(const Place& other) = 0;
    // Whether `other`, in the same storage and links followed, is this folder or lies below it (or,
    // not there yet, the nearest folder above it does).
    virtual bool holds(const Place& other) = 0;
    // Removes this folder when it is empty.
    virtual Result<void> remove_empty_folder() = 0;
    // Takes away a file whose complete copy is in place elsewhere, only while it is still the item
    // that was copied (the local disk sends it to the Recycle Bin).
    virtual Result<void> remove_moved() = 0;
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
// A visit of `walk_items`: the item itself comes with it; a failure ends the walk.
using ItemVisitor = std::function<Result<Enter>(const WalkItem&, Item&)>;

class Storage {
  public:
    virtual ~Storage() = default;
    // The folder's rows, its own path as the page uses it from then on, and its parent.
    virtual Result<Listing> list(const Place& folder) = 0;
    // The same listing as the page's answer: the text the records' writer gives for `list`. The local
    // disk writes it while it reads the folder, without the records.
    virtual Result<json_text::Written> list_text(const Place& folder);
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

    // The item at a place, as a transfer takes from it.
    virtual Result<std::unique_ptr<Item>> item(const Place& place);
    // The root itself (with an empty folder and name; links not followed), then, when it is a folder
    // the visitor enters, every item below it as `walk` reports them. Unlike `walk`, what cannot be
    // read ends the walk with its text: a transfer never reports done with parts left out. A root
    // that is not there is an error, except where the storage knows its items only by walking (an
    // archive): then nothing is visited.
    virtual Result<void> walk_items(const Place& root, const ItemVisitor& visit);
    // Whether one folder may hold two items of the same name (an archive may).
    virtual bool may_repeat_names() const { return false; }
    // Whether writing a file brings every folder above it into being (keys of an object store), so
    // that none is made before it.
    virtual bool folders_come_with_files() const { return false; }
    // The place as one text that is the same whichever connection reaches it: the server and the
    // item's normalised path there (one not there yet: the nearest folder above it that is, and the
    // names below). None where the storage cannot tell; a failure to ask is none too.
    virtual std::optional<std::string> identity(const Place&) { return std::nullopt; }
    // Where the server's own paths are what a person is shown: the root they start from.
    virtual std::optional<std::string> server_root() const { return std::nullopt; }
};

// What the storage of some kinds of place is made from besides the place itself.
struct Stores {
    std::shared_ptr<PhotoItems> photos; // the items behind "photos://"
};

// The storage that holds the place: the local disk, the zip archive it lies in, the drive list, or the
// photos folder of `stores.photos`. "<...> is not available in this version" for a kind this build
// has no storage for, and for the photos folder without its items.
Result<std::unique_ptr<Storage>> storage_for(const Place& place, const Stores& stores = {});

// The failure of a kind whose storage this build does not have yet.
Error kind_not_available(PlaceKind kind);

} // namespace qv::storage
