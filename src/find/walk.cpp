// The search walk's steps: the root first, then each folder before its contents.
#include "find/walk.hpp"

#include <fcntl.h>

#include <cstring>

namespace qv::find::detail {

// NOTE: enough for any ordinary tree; deeper folders are read into memory instead of holding fds.
static constexpr std::size_t kMaxStreams = 32;
// O_NOFOLLOW makes the open fail if a link has replaced the folder since it was listed, and
// O_DIRECTORY does the same for anything else that isn't a folder.
static constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out += folder;
    // A folder that already ends in a slash gets no second one, so "/" and "etc" give "/etc".
    if (!folder.ends_with('/'))
        out += '/';
    out += name;
    return out;
}

static EntryKind kind_of_type(unsigned char type) {
    switch (type) {
    case DT_DIR:
        return EntryKind::Folder;
    case DT_LNK:
        return EntryKind::Link;
    case DT_UNKNOWN:
        return EntryKind::Unknown;
    default:
        return EntryKind::Other;
    }
}

static EntryKind kind_of_mode(mode_t mode) {
    if (S_ISDIR(mode))
        return EntryKind::Folder;
    if (S_ISLNK(mode))
        return EntryKind::Link;
    return EntryKind::Other;
}

// Hidden here means a name that starts with a dot.
static bool is_hidden_entry(const WalkEntry& entry) {
    return entry.name[0] == '.';
}

Result<Walk> Walk::open(const std::string& root, bool hidden) {
    auto not_a_folder = [&] { return fail(root + " isn't a folder here"); };
    // NOTE: a path with a zero byte, which would name a different folder to the system, is refused by
    // the open.
    if (root.empty())
        return not_a_folder();
    auto fd = posix::open(root, O_RDONLY | O_DIRECTORY);
    if (!fd)
        return not_a_folder();
    // Read from the open descriptor, so the root's metadata describes the very folder that will be
    // listed.
    auto metadata = posix::stat_fd(fd->get());
    if (!metadata || !S_ISDIR(metadata->st_mode))
        return not_a_folder();
    auto stream = posix::Dir::open(std::move(*fd));
    if (!stream)
        return not_a_folder();
    Walk walk(root, hidden, *metadata);
    // The root's stream is on the stack from the start. That is why the root entry, handed out
    // first, never has to be queued as a pending folder.
    walk.m_stack.push_back(OpenFolder{root, std::move(*stream), {}, 0});
    walk.m_streams = 1;
    return walk;
}

StepKind Walk::next_visible_entry(WalkEntry& entry) {
    for (;;) {
        StepKind step = next_entry(entry);
        // The root skips the filter below, so a root whose own name starts with a dot is still
        // walked.
        if (step != StepKind::Entry || entry.is_root())
            return step;
        // Comes before the folder is queued, so a hidden folder is left out together with
        // everything in it.
        if (!m_hidden && is_hidden_entry(entry))
            continue;
        // Some file systems don't give the type while listing. It is looked up here, without
        // following a link, because the walk must know whether to go down.
        if (entry.kind == EntryKind::Unknown) {
            auto metadata = posix::stat_at(entry.dir_fd, entry.at_name, posix::Follow::No);
            if (!metadata)
                return StepKind::Error;
            entry.metadata = *metadata;
            entry.kind = kind_of_mode(metadata->st_mode);
        }
        if (entry.kind == EntryKind::Folder)
            m_pending_folder.emplace(m_stack.size() - 1, entry.name);
        return StepKind::Entry;
    }
}

StepKind Walk::next_entry(WalkEntry& entry) {
    entry = WalkEntry{};
    if (m_root_pending) {
        m_root_pending = false;
        entry.name = m_root.c_str();
        entry.kind = EntryKind::Folder;
        entry.metadata = m_root_metadata;
        return StepKind::Entry;
    }
    if (m_pending_folder) {
        auto [parent, name] = std::move(*m_pending_folder);
        // Cleared before the attempt, so a folder that can't be opened is reported once and the
        // next call goes on with its siblings.
        m_pending_folder.reset();
        if (!descend(parent, name))
            return StepKind::Error;
    }
    while (!m_stack.empty()) {
        OpenFolder& top = m_stack.back();
        const char* name = nullptr;
        EntryKind kind = EntryKind::Unknown;
        if (top.stream) {
            const dirent* found = top.stream.next();
            if (found) {
                name = found->d_name;
                kind = kind_of_type(found->d_type);
            }
        } else if (top.next < top.rest.size()) {
            auto& [rest_name, rest_kind] = top.rest[top.next++];
            name = rest_name.c_str();
            kind = rest_kind;
        }
        if (!name) {
            // A folder whose stream was spared has already been taken off the count, so only one
            // that still holds a stream is subtracted here.
            if (top.stream)
                --m_streams;
            m_stack.pop_back();
            continue;
        }
        entry.folder = &top;
        entry.name = name;
        entry.kind = kind;
        if (top.stream) {
            entry.dir_fd = top.stream.fd();
            entry.at_name = name;
        } else {
            // The path is kept in a member because `at_name` points into it after this method has
            // returned.
            m_scratch = join_path(top.path, name);
            entry.dir_fd = AT_FDCWD;
            entry.at_name = m_scratch.c_str();
        }
        return StepKind::Entry;
    }
    return StepKind::End;
}

Result<void> Walk::descend(std::size_t parent, const std::string& name) {
    // Room is made before the new folder is opened, which keeps the number of streams on the stack
    // at 32 or fewer.
    if (m_streams >= kMaxStreams)
        spare_oldest_stream();
    const OpenFolder& folder = m_stack[parent];
    std::string path = join_path(folder.path, name);
    // NOTE: a folder whose stream was spared is reached by its path; O_NOFOLLOW still refuses a
    // link in the last place, which is the one the walk has not looked at itself.
    auto fd = folder.stream ? posix::open_at(folder.stream.fd(), name, kFolderFlags)
                            : posix::open(path, kFolderFlags);
    if (!fd)
        return fail(fd.error());
    auto stream = TRY(posix::Dir::open(std::move(*fd)));
    // The push can move the stack's elements, so `folder` must not be used after it; the path was
    // built from it earlier.
    m_stack.push_back(OpenFolder{std::move(path), std::move(stream), {}, 0});
    ++m_streams;
    return {};
}

void Walk::spare_oldest_stream() {
    // The stack runs from the root down, so the first folder with a stream is the shallowest, the
    // one the walk comes back to last.
    for (OpenFolder& folder : m_stack) {
        if (!folder.stream)
            continue;
        // The rest of the listing is copied out before the stream closes. next_entry then serves
        // these entries from `rest`, with the kinds they were listed with.
        while (const dirent* found = folder.stream.next())
            folder.rest.emplace_back(found->d_name, kind_of_type(found->d_type));
        folder.stream = posix::Dir();
        --m_streams;
        return;
    }
}

} // namespace qv::find::detail
