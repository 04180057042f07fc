// Copying local files and folder trees through a 1 MiB buffer, with cancel checks between chunks.
#include "xfer/local_copy.hpp"

#include "platform/posix.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace qv::xfer {

static constexpr std::size_t kCopyBuffer = 1024 * 1024;

std::string join_path(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::string decision_for(const TransferContext& context, const std::string& target) {
    auto found = context.decisions.find(target);
    return found == context.decisions.end() ? "overwrite" : found->second;
}

static bool exists(const std::string& path) {
    return posix::stat(path, posix::Follow::Yes).has_value();
}

namespace {

// A path cut into its folder and final name; the name is empty when there is none (a root,
// an empty text, or a path that ends in "..").
struct SplitPath {
    std::string folder;
    std::string name;
};

SplitPath split_path(std::string path) {
    // Trailing separators and "." components do not name anything of their own.
    for (;;) {
        if (path.size() > 1 && path.back() == '/')
            path.pop_back();
        else if (path.size() > 1 && path.ends_with("/."))
            path.resize(path.size() - 2);
        else
            break;
    }
    if (path.empty() || path == "/" || path == ".")
        return {};
    auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string folder = slash == std::string::npos ? "" : slash == 0 ? "/" : path.substr(0, slash);
    if (name == "..")
        return {folder, ""};
    return {folder, name};
}

} // namespace

std::string free_name(const std::string& path) {
    auto [folder, name] = split_path(path);
    auto dot = name.rfind('.');
    bool has_extension = dot != std::string::npos && dot != 0;
    std::string stem = has_extension ? name.substr(0, dot) : name;
    std::string extension = has_extension ? name.substr(dot + 1) : "";
    for (std::uint64_t n = 2;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + (has_extension ? ")." + extension : ")");
        std::string candidate_path = join_path(folder, candidate);
        if (!exists(candidate_path))
            return candidate_path;
    }
}

Result<void> remove_existing(const std::string& path) {
    auto info = posix::stat(path, posix::Follow::No);
    if (!info)
        return fail(info.error().with_context(path));
    if (S_ISDIR(info->st_mode))
        return fail(path + ": refusing to replace a folder with a file");
    if (auto removed = posix::unlink(path); !removed)
        return fail(removed.error().with_context(path));
    return {};
}

// Creates `path` and every missing folder above it; an existing folder is fine.
static Result<void> make_dirs(const std::string& path) {
    auto made = posix::make_dir(path, 0777);
    if (made || made.error().os_code() == EEXIST) {
        auto info = TRY(posix::stat(path, posix::Follow::Yes));
        if (!S_ISDIR(info.st_mode))
            return fail(Error::from_errno(EEXIST));
        return {};
    }
    if (made.error().os_code() != ENOENT)
        return made;
    auto [folder, name] = split_path(path);
    if (name.empty() || folder.empty())
        return made;
    TRY(make_dirs(folder));
    made = posix::make_dir(path, 0777);
    if (!made && made.error().os_code() == EEXIST)
        return make_dirs(path);
    return made;
}

static Result<void> make_parent_dirs(const std::string& target) {
    auto folder = split_path(target).folder;
    if (folder.empty())
        return {};
    if (auto made = make_dirs(folder); !made)
        return fail(made.error().with_context(folder));
    return {};
}

// Opens the source of a file copy. Only regular files are read: a folder (through a link) fails
// like a read would, and a FIFO, device or socket is never opened, so a copy cannot hang on one.
static Result<posix::Fd> open_source(const std::string& source, mode_t& mode) {
    auto info = posix::stat(source, posix::Follow::Yes);
    if (!info)
        return fail(info.error().with_context(source));
    if (S_ISDIR(info->st_mode))
        return fail(Error::from_errno(EISDIR, source));
    if (!S_ISREG(info->st_mode))
        return fail(source + " is a special file (a pipe, socket or device) and is not copied");
    auto fd = posix::open(source, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd)
        return fail(fd.error().with_context(source));
    // The item may have been swapped since it was looked at.
    auto opened = posix::stat_fd(fd->get());
    if (!opened)
        return fail(opened.error().with_context(source));
    if (!S_ISREG(opened->st_mode))
        return fail(source + " is a special file (a pipe, socket or device) and is not copied");
    mode = opened->st_mode & 0777;
    return fd;
}

// True when `target` is the very file `source` names, reached by another path text.
static bool same_file(const std::string& source, const std::string& target) {
    auto a = posix::stat(source, posix::Follow::Yes);
    auto b = posix::stat(target, posix::Follow::Yes);
    return a && b && a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

// Where the bytes go after the target's decision: none when the file is skipped.
static Result<std::optional<std::string>> resolve_target(const std::string& source, const std::string& target,
                                                         TransferContext& context) {
    if (context.targets == Targets::CreateOnly)
        return target;
    std::string decision = decision_for(context, target);
    if (!exists(target))
        return target;
    if (decision == "keep_both")
        return free_name(target);
    if (decision == "skip") {
        auto info = posix::stat(source, posix::Follow::Yes);
        context.skipped += 1;
        context.done_files += 1;
        context.done_bytes += info ? static_cast<std::uint64_t>(info->st_size) : 0;
        return std::optional<std::string>();
    }
    if (same_file(source, target))
        return fail(target + " is the source itself");
    TRY(remove_existing(target));
    return target;
}

// Removes a target this copy created but did not finish; a failure to remove is not reported.
static void discard(const std::string& target) {
    (void)posix::unlink(target);
}

static Result<void> copy_bytes(int from, int to, const std::string& source, const std::string& target,
                               TransferContext& context, const Progress& progress) {
    std::vector<std::byte> buffer(kCopyBuffer);
    for (;;) {
        if (context.cancel->load())
            return fail("cancelled");
        auto count = posix::read(from, buffer);
        if (!count)
            return fail(count.error().with_context(source));
        if (*count == 0) {
            context.done_files += 1;
            progress(context, target);
            return {};
        }
        if (auto written = posix::write_all(to, std::span(buffer).first(*count)); !written)
            return fail(written.error().with_context(target));
        context.done_bytes += *count;
        progress(context, target);
    }
}

Result<void> copy_file_local(const std::string& source, const std::string& destination,
                             TransferContext& context, const Progress& progress) {
    auto resolved = TRY(resolve_target(source, destination, context));
    if (!resolved)
        return {};
    const std::string& target = *resolved;
    TRY(make_parent_dirs(target));
    mode_t mode = 0666;
    auto input = TRY(open_source(source, mode));
    // Created new, never opened through a link or over something that appeared meanwhile.
    auto output = posix::open(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (!output)
        return fail(output.error().with_context(target));
    auto copied = copy_bytes(input.get(), output->get(), source, target, context, progress);
    if (!copied) {
        // NOTE: a cut file is never left behind looking complete, whether cancelled or failed.
        *output = posix::Fd();
        discard(target);
    }
    return copied;
}

static Result<void> make_target_folder(const std::string& target, Targets targets) {
    if (targets == Targets::Decide) {
        if (auto made = make_dirs(target); !made)
            return fail(made.error().with_context(target));
        return {};
    }
    TRY(make_parent_dirs(target));
    if (auto made = posix::make_dir(target, 0777); !made)
        return fail(made.error().with_context(target));
    return {};
}

Result<void> copy_tree_local(const std::string& source, const std::string& target, TransferContext& context,
                             const Progress& progress) {
    if (context.cancel->load())
        return fail("cancelled");
    auto info = posix::stat(source, posix::Follow::No);
    if (!info)
        return fail(info.error().with_context(source));
    if (!S_ISDIR(info->st_mode))
        return copy_file_local(source, target, context, progress);
    TRY(make_target_folder(target, context.targets));
    auto folder = posix::open(source, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!folder)
        return fail(folder.error().with_context(source));
    auto names = posix::list_names(folder->get());
    if (!names)
        return fail(names.error().with_context(source));
    for (const auto& name : *names)
        TRY(copy_tree_local(join_path(source, name), join_path(target, name), context, progress));
    return {};
}

} // namespace qv::xfer
