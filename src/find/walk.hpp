// The search walk: depth first over one folder tree, links below the root never followed.
#pragma once

#include "platform/posix.hpp"

#include <optional>
#include <string>
#include <vector>

namespace qv::find::detail {

enum class EntryKind { Folder, Link, Other, Unknown };

// A folder the walk is inside. Its entries come from the system while its stream is open; a
// folder far up a deep walk reads the rest of its entries at once and closes its stream, so the
// walk never holds more than a few dozen fds.
struct OpenFolder {
    std::string path; // bytes as the walk joined them
    posix::Dir stream;
    std::vector<std::pair<std::string, EntryKind>> rest;
    std::size_t next = 0;
};

struct WalkEntry {
    const OpenFolder* folder = nullptr; // none for the root
    const char* name = nullptr;         // the root text for the root
    // Where the system finds the entry: an open folder and the name, or the whole path.
    int dir_fd = -1;
    const char* at_name = nullptr;
    EntryKind kind = EntryKind::Unknown;
    std::optional<struct stat> metadata; // read already: the root's, and where the kind needed it
    bool is_root() const { return folder == nullptr; }
};

enum class StepKind { Entry, Error, End };

class Walk {
public:
    // Opens the root, links followed; fails when it is not a folder.
    static Result<Walk> open(const std::string& root, bool hidden);

    // The next entry after the hidden filter, a walk error, or the end. The entry stays valid
    // until the next call.
    StepKind next_visible_entry(WalkEntry& entry);

private:
    Walk(std::string root, bool hidden, struct stat root_metadata)
        : m_root(std::move(root)), m_hidden(hidden), m_root_metadata(root_metadata) {}
    StepKind next_entry(WalkEntry& entry);
    Result<void> descend(std::size_t parent, const std::string& name);
    void spare_oldest_stream();

    std::string m_root;
    bool m_hidden;
    struct stat m_root_metadata;
    bool m_root_pending = true;
    std::vector<OpenFolder> m_stack;
    std::size_t m_streams = 0;
    std::optional<std::pair<std::size_t, std::string>> m_pending_folder;
    std::string m_scratch;
};

std::string join_path(std::string_view folder, std::string_view name);

} // namespace qv::find::detail
