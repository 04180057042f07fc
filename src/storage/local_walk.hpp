// The local walk: depth first over one folder tree by folder handle, links below the root never
// followed, no depth limit and a bounded number of open descriptors.
#pragma once

#include "platform/posix.hpp"

#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace qv::storage {

enum class EntryKind { Folder, Link, Other, Unknown };
enum class Hidden { Walked, Skipped };            // names that start with a dot
enum class PseudoFileSystems { Walked, Skipped }; // proc, sysfs and the like, where a mount leads to one
enum class StepKind { Entry, Error, End };

// A folder the walk is inside. Its entries come from the system while its stream is open; a folder
// far up a deep walk reads the rest of its entries at once and closes its stream, and is opened
// again through ".." of its sub-folder when the walk comes back to it: the walk never holds more
// than a few dozen descriptors and never hands a long path to the system.
struct OpenFolder {
    std::string path;     // bytes as the walk joined them, for reports only
    std::string relative; // the same below the root
    posix::Dir stream;
    posix::Fd fd; // a spared folder opened again to reach its remaining entries
    std::vector<std::pair<std::string, EntryKind>> rest;
    std::size_t next = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

struct WalkEntry {
    const OpenFolder* folder = nullptr; // none for the root
    const char* name = nullptr;         // the root text for the root
    // Where the system finds the entry: an open folder and the name in it.
    int dir_fd = -1;
    const char* at_name = nullptr;
    EntryKind kind = EntryKind::Unknown;
    std::optional<struct stat> metadata; // read already: the root's, and where the kind needed it
    bool is_root() const { return folder == nullptr; }
    // The entry's own facts, links not followed, read now where the walk has not yet; none when it
    // went meanwhile.
    const struct stat* read_metadata();
};

class LocalWalk {
  public:
    // Opens the root, links followed: "<root> isn't a folder here" when it is not a folder.
    static Result<LocalWalk> open(const std::string& root, Hidden hidden, PseudoFileSystems pseudo);

    // The next entry after the hidden filter, a walk error, or the end. The entry stays valid
    // until the next call.
    StepKind next_visible_entry(WalkEntry& entry);

    // The folder just reported is not entered.
    void skip_folder() { m_pending_folder.reset(); }

    // What the last error step, or a folder the walk could not come back to, was about: the
    // system's text with the path it names. Walks that leave out what they cannot read ignore it.
    std::optional<Error> take_error() { return std::exchange(m_error, std::nullopt); }

  private:
    LocalWalk(std::string root, Hidden hidden, PseudoFileSystems pseudo, struct stat root_metadata)
        : m_root(std::move(root)), m_hidden(hidden), m_pseudo(pseudo), m_root_metadata(root_metadata) {}
    StepKind next_entry(WalkEntry& entry);
    Result<void> descend(std::size_t parent, const std::string& name);
    void leave_top();
    void spare_oldest_descriptor();
    bool skips(int fd, dev_t parent_device) const;

    std::string m_root;
    Hidden m_hidden;
    PseudoFileSystems m_pseudo;
    struct stat m_root_metadata;
    bool m_root_pending = true;
    std::vector<OpenFolder> m_stack;
    std::size_t m_descriptors = 0;
    std::optional<std::pair<std::size_t, std::string>> m_pending_folder;
    std::optional<Error> m_error;
};

// Kernel interfaces: their files are not data, and walking them can be endless or trigger mounts.
bool is_pseudo_file_system(int fd);

} // namespace qv::storage
