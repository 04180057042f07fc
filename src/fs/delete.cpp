// Permanent delete: a depth-first walk through opened folders that counts what it could not remove.
#include "fs/delete.hpp"

#include "base/paths.hpp"
#include "base/text.hpp"
#include "fs/items.hpp"
#include "platform/posix.hpp"

#include <fcntl.h>

#include <cerrno>
#include <optional>

namespace qv::fs {

// Vets a delete request, then removes each path with its whole tree while one report gathers the
// counts and the first failures. The job runs a single walker over the paths: it opens the parent
// folder, unlinks whatever is not a folder, and empties a folder by sending each name inside back
// through the same step before removing the folder itself. The walker's steps share the report,
// and a folder compares the failure count before and after its contents to learn whether something
// below was already recorded. The job does not call check_delete_paths, so a caller has to run
// that first for its refusals to apply.
Result<void> check_delete_paths(const std::vector<std::string>& paths) {
    TRY(require_local(paths));
    return refuse_whole_drives(paths, RelativePaths::WholeDrive);
}

void record_delete_failure(DeleteReport& report, const std::string& path, const Error& error,
                           bool placeholder) {
    report.failed += 1;
    if (placeholder)
        report.placeholders += 1;
    // Only the list is capped: the 21st failure raises `failed` to 21 while `failures` stays at
    // 20.
    if (report.failures.size() < kMaxDeleteFailures)
        report.failures.push_back({path, error.message(), placeholder});
}

namespace {

// An item that went away meanwhile is no failure.
bool is_gone(const Error& error) {
    return error.os_code() == ENOENT;
}

class TreeDeleter {
  public:
    explicit TreeDeleter(DeleteReport& report) : m_report(report) {}

    void delete_path(const std::string& path);

  private:
    // `device` is empty for a requested path and holds the tree's file system for everything below
    // it; `name` goes to the system calls, `shown` only into the report.
    void delete_entry(int dir_fd, const std::string& name, const std::string& shown,
                      std::optional<dev_t> device);
    void delete_folder(int dir_fd, const std::string& name, const std::string& shown,
                       std::optional<dev_t> device);
    // An error here means the names could not be listed. Failures of single items go into the
    // report and still count as success.
    Result<void> delete_contents(int folder_fd, const std::string& shown, dev_t device);
    void remove_unlisted(int dir_fd, const std::string& name, const std::string& shown, const Error& listing);
    void record(const std::string& path, const Error& error) {
        record_delete_failure(m_report, path, error, false);
    }

    DeleteReport& m_report;
};

void TreeDeleter::delete_path(const std::string& path) {
    // The page writes names in the name form: the walk acts on the bytes it stands for.
    std::string bytes = name_bytes(path);
    // NOTE: the root itself keeps its one "/".
    std::string trimmed(without_trailing_slashes(bytes));
    if (trimmed.empty() && !bytes.empty())
        trimmed = "/";
    // For "/a/b" the slash is at 2, giving the name "b" and the parent "/a"; for "/a" it is at 0,
    // so the parent has to be spelled "/" below. Without a slash, npos + 1 wraps to 0 and the name
    // is the whole text, which the next test refuses.
    auto slash = trimmed.rfind('/');
    std::string name = trimmed.substr(slash + 1);
    // NOTE: "." and ".." would name the folder the walk stands in, or one above it.
    if (slash == std::string::npos || name.empty() || name == "." || name == "..") {
        record(path, Error::from_errno(EINVAL));
        return;
    }
    auto folder = posix::open(slash == 0 ? "/" : trimmed.substr(0, slash), O_RDONLY | O_DIRECTORY);
    if (!folder) {
        // A missing parent means the item is gone too, so neither counter moves.
        if (!folder.error().is_not_found())
            record(path, folder.error());
        return;
    }
    delete_entry(folder->get(), name, path, std::nullopt);
}

void TreeDeleter::delete_entry(int dir_fd, const std::string& name, const std::string& shown,
                               std::optional<dev_t> device) {
    // Not following links makes a link to a folder report itself as a link, so it is unlinked
    // below instead of being walked.
    auto info = posix::stat_at(dir_fd, name, posix::Follow::No);
    if (!info) {
        if (!is_gone(info.error()))
            record(shown, info.error());
        return;
    }
    if (S_ISDIR(info->st_mode))
        return delete_folder(dir_fd, name, shown, device);
    // A link is removed itself, never what it points to.
    auto removed = posix::unlink_at(dir_fd, name, 0);
    if (removed)
        m_report.removed += 1;
    else if (!is_gone(removed.error()))
        record(shown, removed.error());
}

Result<void> TreeDeleter::delete_contents(int folder_fd, const std::string& shown, dev_t device) {
    // The names are collected before the first removal, so deleting cannot disturb the
    // enumeration.
    auto names = TRY(posix::list_names(folder_fd));
    for (const auto& name : names)
        delete_entry(folder_fd, name, join_path(shown, name_text(name)), device);
    return {};
}

// Last attempt on a folder that could not be opened, examined or listed. Removing an empty folder
// needs no read permission on it, so this can still succeed. Otherwise the earlier error is
// recorded, because it tells why the contents could not be cleared, where the removal would often
// say only that the folder is not empty.
void TreeDeleter::remove_unlisted(int dir_fd, const std::string& name, const std::string& shown,
                                  const Error& listing) {
    auto removed = posix::unlink_at(dir_fd, name, AT_REMOVEDIR);
    if (removed)
        m_report.removed += 1;
    else if (!is_gone(removed.error()))
        record(shown, listing);
}

void TreeDeleter::delete_folder(int dir_fd, const std::string& name, const std::string& shown,
                                std::optional<dev_t> device) {
    const auto failed_before = m_report.failed;
    // Opened without following a link, so a folder swapped for a link meanwhile is not entered.
    auto folder = posix::open_at(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!folder)
        return remove_unlisted(dir_fd, name, shown, folder.error());
    auto info = posix::stat_fd(folder->get());
    if (!info)
        return remove_unlisted(dir_fd, name, shown, info.error());
    auto mount_root = posix::is_mount_root_fd(folder->get());
    // The device number catches a different file system; the mount root test also catches a mount
    // of the same one, such as a bind mount, whose number matches. A requested path has no device
    // to compare yet, so only the second test applies to it.
    if ((device && info->st_dev != *device) || (mount_root && *mount_root)) {
        record(shown, Error::from_errno(EXDEV));
        return;
    }
    // The requested folder's own device becomes the reference for everything below it.
    const dev_t own_device = device.value_or(info->st_dev);
    if (auto listed = delete_contents(folder->get(), shown, own_device); !listed)
        return remove_unlisted(dir_fd, name, shown, listed.error());
    auto removed = posix::unlink_at(dir_fd, name, AT_REMOVEDIR);
    if (removed) {
        m_report.removed += 1;
        return;
    }
    // A folder that still holds an undeletable item cannot be removed, and that item is already
    // recorded. With `failed` going from 4 to 5 inside, the folder adds no sixth failure.
    if (is_gone(removed.error()) || m_report.failed > failed_before)
        return;
    // Something appeared inside while it was emptied: one more full pass.
    if (auto listed = delete_contents(folder->get(), shown, own_device); !listed)
        return remove_unlisted(dir_fd, name, shown, listed.error());
    // There is no third pass, so a folder that keeps being refilled ends as a recorded failure
    // instead of looping.
    removed = posix::unlink_at(dir_fd, name, AT_REMOVEDIR);
    if (removed)
        m_report.removed += 1;
    else if (!is_gone(removed.error()) && m_report.failed == failed_before)
        record(shown, removed.error());
}

} // namespace

DeleteReport delete_paths_job(const std::vector<std::string>& paths) {
    DeleteReport report;
    TreeDeleter deleter(report);
    // Once "/a" is removed, a later "/a/b" in the same list finds its parent missing and changes
    // nothing in the report.
    for (const auto& path : paths)
        deleter.delete_path(path);
    return report;
}

} // namespace qv::fs
