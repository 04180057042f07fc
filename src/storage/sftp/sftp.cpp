// The storage of an SFTP connection: listings, pipelined reads, writes through a hidden sibling,
// deletes that never follow links, and the whole-tree folder operations.
#include "storage/sftp/sftp.hpp"

#include "base/cancel.hpp"
#include "base/remote_path.hpp"
#include "base/text.hpp"
#include "platform/posix.hpp"
#include "storage/sftp/session.hpp"
#include "storage/cleanup.hpp"
#include "storage/walk_clock.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace qv::storage {

namespace {

using sftp::Attributes;
using sftp::FileType;
using sftp::Links;
using sftp::Session;

ItemType item_type(FileType type) {
    switch (type) {
    case FileType::File:
        return ItemType::File;
    case FileType::Folder:
        return ItemType::Folder;
    case FileType::Link:
        return ItemType::Link;
    case FileType::Other:
    case FileType::Unknown:
        return ItemType::Other;
    }
    return ItemType::Other;
}

Info info_of(const Attributes& attributes) {
    return Info{item_type(attributes.type), attributes.size, attributes.mtime_ms};
}

// `name` beside the item at `path`: in the same folder.
std::string sibling(std::string_view path, std::string_view name) {
    auto trimmed = without_trailing_slashes(path);
    auto slash = trimmed.rfind('/');
    if (slash == std::string_view::npos)
        return std::string(name);
    if (slash == 0)
        return "/" + std::string(name);
    return std::string(trimmed.substr(0, slash)) + "/" + std::string(name);
}

Result<std::string> temporary_name(std::string_view final_name) {
    auto tag = TRY(posix::random_hex(8));
    return "." + std::string(final_name) + "." + tag + ".part";
}

// Depth-first, each folder listed whole before the next; the last-listed sub-folder first. Items
// come with the types the listing gives, so links are never entered.
Result<void> walk_tree(Session& session, const std::string& root, const WalkVisitor& visit) {
    std::vector<std::string> pending{""};
    while (!pending.empty()) {
        std::string relative = std::move(pending.back());
        pending.pop_back();
        std::string folder = relative.empty() ? root : remote_join(root, relative);
        auto entries = TRY(session.list(folder));
        for (const auto& entry : entries) {
            Info info = info_of(entry.attributes);
            Enter enter = visit(WalkItem{relative, entry.name, info});
            if (info.type == ItemType::Folder && enter == Enter::Yes)
                pending.push_back(relative.empty() ? entry.name : relative + "/" + entry.name);
        }
    }
    return {};
}

bool exists(Session& session, const std::string& path) {
    return session.stat(path, Links::Keep).has_value();
}

class SftpReader final : public Reader {
  public:
    explicit SftpReader(std::unique_ptr<sftp::RemoteFile> file) : m_file(std::move(file)) {}
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> out) override {
        return m_file->read_at(offset, out);
    }

  private:
    std::unique_ptr<sftp::RemoteFile> m_file;
};

// Writes under a hidden name beside the target and renames it into place on commit; dropped
// uncommitted, it removes what it wrote, over a new session when a cancel or a failure ended the one
// it wrote over.
class SftpWriter final : public Writer {
  public:
    SftpWriter(std::shared_ptr<Session> session, SessionOpener reopen, std::string target, std::string temporary,
               mode_t mode, std::unique_ptr<sftp::RemoteFile> file)
        : m_session(std::move(session)), m_reopen(std::move(reopen)), m_target(std::move(target)),
          m_temporary(std::move(temporary)), m_mode(mode), m_file(std::move(file)) {}
    ~SftpWriter() override {
        if (m_committed)
            return;
        {
            // NOTE: a session the cancel did not cut closes the file at once; one that stalls is cut
            // when its time is up.
            CancelScope shielded(nullptr);
            m_file.reset();
        }
        if (!m_session->broken()) {
            clean_up(nullptr, [session = m_session, temporary = m_temporary] {
                (void)session->remove_file(temporary);
            });
            return;
        }
        if (!m_reopen)
            return;
        Error ended("the session ended", ECONNABORTED);
        clean_up(&ended, [reopen = m_reopen, temporary = m_temporary] {
            if (auto fresh = reopen())
                (void)(*fresh)->remove_file(temporary);
        });
    }

    Result<void> write(std::span<const std::byte> data) override { return m_file->write(data); }

    Result<void> commit(Replace replace) override {
        TRY(m_file->close());
        // A cancel that came as the last bytes went out still keeps the file from its name.
        if (cancel_requested())
            return fail(Error::cancelled());
        // NOTE: the server's umask narrows the mode given at open; the source's bits are set as they are.
        TRY(m_session->set_mode(m_temporary, m_mode));
        bool taken = exists(*m_session, m_target);
        if (taken && replace == Replace::No)
            return fail(Error::from_errno(EEXIST));
        if (taken)
            TRY(replace_target());
        else
            TRY(m_session->rename(m_temporary, m_target));
        m_committed = true;
        return {};
    }

  private:
    // One POSIX rename where the server has it and the client sends it: the old file stays whole
    // until the new one takes its name. Elsewhere the rename never replaces, so the old item steps
    // aside first and comes back if the new one cannot take its place: no moment loses both.
    // NOTE: libssh 0.10 sends the plain RENAME, which OpenSSH refuses over a file; the refusal is
    // what sends the commit the longer way.
    Result<void> replace_target() {
        if (m_session->renames_over_existing() && m_session->rename(m_temporary, m_target))
            return {};
        auto aside = sibling(m_target, TRY(temporary_name(remote_file_name(m_target))));
        TRY(m_session->rename(m_target, aside));
        auto moved = m_session->rename(m_temporary, m_target);
        if (!moved) {
            (void)m_session->rename(aside, m_target);
            return moved;
        }
        (void)m_session->remove_file(aside);
        return {};
    }

    std::shared_ptr<Session> m_session;
    SessionOpener m_reopen;
    std::string m_target;
    std::string m_temporary;
    mode_t m_mode;
    std::unique_ptr<sftp::RemoteFile> m_file;
    bool m_committed = false;
};

class SftpStorage final : public Storage {
  public:
    SftpStorage(std::shared_ptr<Session> session, std::string root, SessionOpener reopen)
        : m_session(std::move(session)), m_root(std::move(root)), m_reopen(std::move(reopen)) {}

    Result<Listing> list(const Place& folder) override {
        WalkClock clock;
        std::string shown(without_leading_slashes(folder.inner));
        if (!shown.empty() && !shown.ends_with('/'))
            shown += '/';
        // NOTE: the folder form, trailing "/" kept, is also what a failure names.
        std::string path = remote_full_path(m_root, shown);
        auto entries = m_session->list(path);
        if (!entries)
            return fail(entries.error().with_context(path));
        Listing listing;
        listing.path = remote_path(folder.connection, shown);
        listing.parent = remote_parent(listing.path);
        listing.entries.reserve(entries->size());
        for (const auto& entry : *entries)
            listing.entries.push_back(row_of(path, entry));
        listing.walk_ms = clock.elapsed_ms();
        return listing;
    }

    Result<Info> stat(const Place& item, Follow follow) override {
        auto attributes =
            TRY(m_session->stat(full(item), follow == Follow::Yes ? Links::Follow : Links::Keep));
        return info_of(attributes);
    }

    Result<std::unique_ptr<Reader>> open_read(const Place& file) override {
        std::string path = full(file);
        auto attributes = m_session->stat(path, Links::Follow);
        if (!attributes)
            return fail(attributes.error().with_context(path));
        if (attributes->type == FileType::Folder)
            return fail(Error::from_errno(EISDIR, path));
        if (attributes->type == FileType::Other)
            return fail(path + ": not a regular file");
        auto opened = m_session->open_read(path);
        if (!opened)
            return fail(opened.error().with_context(path));
        return std::make_unique<SftpReader>(std::move(*opened));
    }

    Result<void> walk(const Place& root, const WalkVisitor& visit) override {
        return walk_tree(*m_session, full(root), visit);
    }

    Result<std::unique_ptr<Writer>> create(const Place& file, mode_t mode) override {
        std::string path = full(file);
        auto temporary = sibling(path, TRY(temporary_name(remote_file_name(path))));
        mode &= 0777;
        auto opened = TRY(m_session->create(temporary, mode));
        return std::make_unique<SftpWriter>(m_session, m_reopen, path, std::move(temporary), mode,
                                            std::move(opened));
    }

    Result<void> make_folder(const Place& folder) override {
        std::string path = full(folder);
        auto made = m_session->make_dir(path, 0777);
        if (made || !exists(*m_session, path))
            return made;
        return fail(Error(made.error().message(), EEXIST));
    }

    Result<void> remove(const Place& item) override {
        std::string path = full(item);
        auto attributes = TRY(m_session->stat(path, Links::Keep));
        if (attributes.type == FileType::Folder)
            return m_session->remove_dir(path);
        return m_session->remove_file(path);
    }

    Result<void> rename(const Place& from, const Place& to) override {
        std::string target = full(to);
        if (exists(*m_session, target))
            return fail(Error::from_errno(EEXIST));
        return m_session->rename(full(from), target);
    }

    // NOTE: "." (also "" and "./") is the login folder, never the target of a recursive delete. A
    // link to a folder is removed as a link: the folder it leads to is never walked.
    Result<void> remove_tree(const Place& folder) override {
        std::string path = full(folder);
        if (names_connection_top(path))
            return fail("The login folder cannot be deleted");
        auto own = TRY(m_session->stat(path, Links::Keep));
        if (own.type != FileType::Folder)
            return m_session->remove_file(path);
        return Storage::remove_tree(folder);
    }

    // NOTE: the server resolves links and "." pieces; an item not there yet is found by its nearest
    // folder above that is.
    std::optional<std::string> identity(const Place& place) override {
        std::string path = full(place);
        std::string below;
        for (int level = 0; level < 64; ++level) {
            if (auto real = m_session->real_path(path)) {
                std::string text = "sftp://" + m_session->server() + *real;
                if (!below.empty())
                    text += (text.ends_with('/') ? "" : "/") + below;
                return text;
            }
            std::string name = remote_file_name(path);
            if (name.empty() || name == "." || name == "..")
                return std::nullopt;
            below = below.empty() ? name : name + "/" + below;
            path = sibling(path, "");
        }
        return std::nullopt;
    }

    std::optional<std::string> server_root() const override { return m_root; }

  private:
    // The server's path of a place: its inner path below the root, trailing "/"s aside.
    std::string full(const Place& place) const {
        return remote_full_path(m_root, without_trailing_slashes(place.inner));
    }

    // A link shows what it leads to; one that leads nowhere shows as a file.
    ListEntry row_of(const std::string& folder, const sftp::DirEntry& entry) {
        Attributes attributes = entry.attributes;
        if (attributes.type == FileType::Link) {
            if (auto target = m_session->stat(remote_join(folder, entry.name), Links::Follow))
                attributes = *target;
        }
        ListEntry row;
        row.name = name_text(entry.name);
        row.is_dir = attributes.type == FileType::Folder;
        if (!row.is_dir) {
            row.ext = extension_of(row.name);
            row.size = attributes.size;
        }
        row.mtime_ms = attributes.mtime_ms;
        row.hidden = entry.name.starts_with('.');
        return row;
    }

    std::shared_ptr<Session> m_session;
    std::string m_root;
    SessionOpener m_reopen;
};

} // namespace

std::unique_ptr<Storage> sftp_storage(std::shared_ptr<sftp::Session> session, std::string root,
                                      SessionOpener reopen) {
    return std::make_unique<SftpStorage>(std::move(session), std::move(root), std::move(reopen));
}

} // namespace qv::storage
